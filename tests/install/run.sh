#!/usr/bin/env bash
# Installs the current build into a temporary prefix and uses it from there
# as a consumer would: the installed files and the SONAME link, a host and a
# module built with find_package(Quorvel), the same host built with
# pkg-config, and the installed program with the installed configuration.
#
# Usage: run.sh CMAKE BUILD_DIR SOURCE_DIR LIBDIR INCLUDEDIR DATADIR SOVERSION
#               MANDIR [COMPILER_FLAGS]
# LIBDIR, INCLUDEDIR, DATADIR and MANDIR are the install folders relative to the
# prefix; COMPILER_FLAGS go to every compile and link (the sanitizer build
# passes its -fsanitize options, which the host must share with the library).
set -euo pipefail

cmake=$1 build_dir=$2 source_dir=$3 libdir_name=$4 includedir_name=$5
datadir_name=$6 soversion=$7 mandir_name=$8 flags=${9:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
libdir=$prefix/$libdir_name
includedir=$prefix/$includedir_name

# shellcheck source=consumer_check.sh
source "$(dirname "$0")/consumer_check.sh"

echo "== install into $prefix"
"$cmake" --install "$build_dir" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install"; }

echo "== installed files"
for header in quorvel.h quorvel_module.h quorvel_module_kit.h quorvel_platform.h; do
  [ -f "$includedir/$header" ] || fail "$includedir/$header is missing"
done
soname_link=$libdir/libquorvel.so.$soversion
[ -L "$soname_link" ] || fail "$soname_link is not a symbolic link"
[ -f "$(readlink -f "$soname_link")" ] || fail "$soname_link dangles"
[ "$(readlink "$libdir/libquorvel.so")" = "libquorvel.so.$soversion" ] ||
  fail "the namelink libquorvel.so does not point at libquorvel.so.$soversion"
soname=$(readelf -d "$soname_link" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = "libquorvel.so.$soversion" ] || fail "SONAME is '$soname'"
config=$prefix/$datadir_name/quorvel/quorvel.ini
[ -f "$config" ] || fail "$config is missing"
modpath=$(sed -n 's/^ModPath *= *//p' "$config")
[ "$(realpath -m "$(dirname "$config")/$modpath")" = \
  "$(realpath -m "$libdir/quorvel/modules")" ] ||
  fail "the installed ModPath '$modpath' misses $libdir/quorvel/modules"

make_tiny_data "$work/data"

echo "== consumer built with find_package(Quorvel)"
consumer_build=$work/consumer
example_args=()
if [ -f "$source_dir/examples/example_module/CMakeLists.txt" ]; then
  example_args=(-DQUORVEL_EXAMPLE_DIR="$source_dir/examples/example_module")
fi
"$cmake" -S "$source_dir/tests/install/consumer" -B "$consumer_build" \
  -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$flags" \
  "${example_args[@]}" >"$work/consumer-configure.log" ||
  { cat "$work/consumer-configure.log"; fail "configuring the consumer"; }
found_dir=$(sed -n 's/^Quorvel_DIR:PATH=//p' "$consumer_build/CMakeCache.txt")
[ "$found_dir" = "$libdir/cmake/Quorvel" ] ||
  fail "find_package found Quorvel in '$found_dir', not in the prefix"
"$cmake" --build "$consumer_build" >"$work/consumer-build.log" 2>&1 ||
  { cat "$work/consumer-build.log"; fail "building the consumer"; }
tiny_config "$consumer_build/modules" >"$work/tiny.ini"
expect_report "$expected_tiny_report" "$consumer_build/consumer_host" \
  "$work/tiny.ini" "$work/data/bad.tiny" "$work/data/good.tiny"

if ((${#example_args[@]})); then
  echo "== example module built against the prefix"
  mapfile -t example_modules < <(find "$consumer_build/example" -name '*.so')
  ((${#example_modules[@]})) || fail "the example module was not built"
  for module in "${example_modules[@]}"; do
    printf '[Quorvel]\nModPath = %s\n[Quorvel.Modules]\n%s = *\n' \
      "$(dirname "$module")" "$(basename "$module")" >"$work/example.ini"
    output=$("$consumer_build/consumer_host" "$work/example.ini" \
      "$work/data/good.tiny") || fail "the host cannot use $module"
    [[ $output == *"files=1 "* ]] ||
      fail "$module did not test the file: $output"
  done
fi

echo "== consumer built with pkg-config"
export PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_PATH=
read -r -a pc_flags <<<"$(pkg-config --cflags --libs quorvel)"
read -r -a extra_flags <<<"$flags"
c++ -std=c++17 "${extra_flags[@]}" \
  "$source_dir/tests/install/consumer/host.cc" "${pc_flags[@]}" \
  -o "$work/pkg-config-host"
expect_report "$expected_tiny_report" \
  env LD_LIBRARY_PATH="$libdir" "$work/pkg-config-host" \
  "$work/tiny.ini" "$work/data/bad.tiny" "$work/data/good.tiny"

if [ -x "$prefix/bin/quorvel" ] && [ -d "$source_dir/examples/samples" ]; then
  echo "== installed program with the installed configuration and modules"
  runpath=$(readelf -d "$prefix/bin/quorvel" |
    sed -n 's/.*R\(UN\)\?PATH.*\[\(.*\)\]/\2/p')
  [[ $runpath == '$ORIGIN/'* ]] ||
    fail "the installed program's RUNPATH is '$runpath', not beside \$ORIGIN"
  for file in "$mandir_name/man1/quorvel.1" \
    "$datadir_name/bash-completion/completions/quorvel" \
    "$datadir_name/zsh/site-functions/_quorvel" \
    "$datadir_name/fish/vendor_completions.d/quorvel.fish"; do
    [ -f "$prefix/$file" ] || fail "$prefix/$file is missing"
  done
  check_samples "$prefix/bin/quorvel" "$source_dir/examples/samples"
  # The library, configuration and modules are found from the program's own
  # folder, wherever the prefix is moved.
  mv "$prefix" "$work/moved"
  check_samples "$work/moved/bin/quorvel" "$source_dir/examples/samples"
fi

echo "install test passed"
