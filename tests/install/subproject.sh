#!/usr/bin/env bash
# Builds the consumer project with Quorvel's source tree added through
# add_subdirectory, as a project that vendors it would: Quorvel's library,
# modules and program build with it, but none of its tests, benchmarks, fuzz
# programs or examples, nor its warning flags; the consumer's host and module
# work.
#
# Usage: subproject.sh CMAKE SOURCE_DIR C_COMPILER CXX_COMPILER [LAUNCHER]
# LAUNCHER (ccache, say) goes in front of every compile.
set -euo pipefail

cmake=$1 source_dir=$2 c_compiler=$3 cxx_compiler=$4 launcher=${5:-}

# shellcheck source=consumer_check.sh
source "$(dirname "$0")/consumer_check.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-subproject-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
build=$work/build

echo "== configure the consumer with Quorvel as a subproject"
"$cmake" -S "$source_dir/tests/install/consumer" -B "$build" \
  -DQUORVEL_SOURCE_DIR="$source_dir" \
  -DCMAKE_C_COMPILER="$c_compiler" -DCMAKE_CXX_COMPILER="$cxx_compiler" \
  -DCMAKE_C_COMPILER_LAUNCHER="$launcher" \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "configuring the consumer"; }

echo "== none of Quorvel's own test targets or flags"
targets=$("$cmake" --build "$build" --target help)
test_names='_tests?|_support|_fuzzer|_bench|gtest|gmock|benchmark|TextCheck'
unwanted=$(grep -oE "[A-Za-z0-9_.]*($test_names)[A-Za-z0-9_.]*" <<<"$targets" |
  sort -u || true)
[ -z "$unwanted" ] || fail "the consumer's build has Quorvel's test targets:
$unwanted"
[ -z "$(find "$build" -name CTestTestfile.cmake)" ] ||
  fail "Quorvel registered tests in the consumer's build"
! grep -q -e '-Wextra' "$build/compile_commands.json" ||
  fail "Quorvel's warning flags reach the consumer's build"
grep -qF "$build/quorvel/src" "$build/compile_commands.json" ||
  fail "the library's sources are not part of the consumer's build"

echo "== build everything"
"$cmake" --build "$build" -j"$(nproc)" >"$work/build.log" 2>&1 ||
  { tail -40 "$work/build.log"; fail "building the consumer"; }

echo "== the consumer's host and module"
make_tiny_data "$work/data"
tiny_config "$build/modules" >"$work/tiny.ini"
expect_report "$expected_tiny_report" "$build/consumer_host" \
  "$work/tiny.ini" "$work/data/bad.tiny" "$work/data/good.tiny"

echo "subproject test passed"
