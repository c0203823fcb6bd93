#!/usr/bin/env bash
# Cross-builds for Windows x64 the libraries of the shipped modules, as DLLs,
# from Debian's own source packages, with mingw-w64 (POSIX threads), into one
# prefix: bin/ the DLLs (with zlib1.dll and libwinpthread-1.dll, which some of
# them import), lib/ the import libraries and pkg-config files, include/,
# share/licenses/ each source package's copyright file.
#
# The prefix is kept under the cache folder, named by the source versions,
# the compiler's version and the hashes of this script and of the toolchain
# files; a second run finds it complete and only prints it. Libraries that
# do not need each other build side by side, sharing one pool of JOBS
# processes (GNU make's job server), and each one's time is printed.
#
# usage: scripts/build-windows-deps.sh [--cache DIR] [--jobs N] [--cached-only]
#   --cache DIR    where prefixes are kept (default ~/.cache/quorvel-windows-deps)
#   --jobs N       processes at most (default: the number of processors)
#   --cached-only  print the prefix when it is complete, else exit with 3
#                  and build nothing
# The last line printed is the prefix, for -DQUORVEL_WINDOWS_DEPS=PREFIX.
#
# Sources are fetched with apt-get source, which checks each .dsc against the
# signed archive index and each file against the .dsc; they need deb-src
# lines, added here when missing. Configure scripts and the code generators
# of a source's own build run on this machine; nothing that is built for
# Windows runs here, except CMake's try_run checks under wine.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
script=$repo/scripts/$(basename "$0")
cache=${XDG_CACHE_HOME:-$HOME/.cache}/quorvel-windows-deps
jobs=$(nproc)
cached_only=false
while (($#)); do
  case $1 in
    --cache) cache=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --cached-only) cached_only=true; shift ;;
    --build-one) shift; break ;;  # internal: one library, under make
    *) echo "usage: $0 [--cache DIR] [--jobs N] [--cached-only]" >&2; exit 2 ;;
  esac
done

host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
# The GCC runtime goes into each DLL; the POSIX threads DLL stands beside them.
runtime_flags="-static-libgcc -static-libstdc++"
toolchain_root=/usr/$host

# Debian source package of each library (zlib comes built, from
# libz-mingw-w64-dev), and the libraries each one is built against.
declare -A source_of=(
  [bzip2]=bzip2 [xz]=xz-utils [zstd]=libzstd [lz4]=lz4 [png]=libpng1.6
  [jpeg]=libjpeg-turbo [gif]=giflib [webp]=libwebp [tiff]=tiff
  [deflate]=libdeflate [flac]=flac [archive]=libarchive [qpdf]=qpdf
  [sqlite]=sqlite3 [ffmpeg]=ffmpeg [xml2]=libxml2
)
declare -A needs_of=(
  [png]="" [tiff]="jpeg deflate zstd xz webp" [archive]="bzip2 xz zstd lz4"
  [qpdf]="jpeg"
)
libraries=(ffmpeg qpdf archive tiff flac sqlite jpeg webp png zstd xz lz4
  deflate gif bzip2 xml2)

# --- one library, run by the generated Makefile -----------------------------
cmake_build() {  # SOURCE_DIR [CMAKE ARGUMENTS...]: configure, build, install
  local source=$1
  shift
  cmake -S "$source" -B "$source/build-win" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF "$@"
  # (make, not cmake --build: the job server reaches it through MAKEFLAGS.)
  make -C "$source/build-win"
  make -C "$source/build-win" install
}

write_pc() {  # NAME VERSION LIBRARY DESCRIPTION
  mkdir -p "$prefix/lib/pkgconfig"
  cat > "$prefix/lib/pkgconfig/$1.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $1
Description: $4
Version: $2
Libs: -L\${libdir} -l$3
Cflags: -I\${includedir}
EOF
}

# A DLL, its import library, from C files: for sources whose own build
# files know only Linux.
link_dll() {  # DLL IMPORT_LIBRARY SOURCES...
  local dll=$1 implib=$2
  shift 2
  mkdir -p "$prefix/bin" "$prefix/lib"
  "$cc" -O2 -shared -static-libgcc -o "$prefix/bin/$dll" "$@" \
    -Wl,--out-implib,"$prefix/lib/$implib"
}

build_one() {
  local name=$1 source=$work/src/$1
  case $name in
    # bzip2, giflib and libdeflate have Linux-only Makefiles.
    bzip2)
      (cd "$source" && link_dll libbz2-1.dll libbz2.dll.a -DBZ_EXPORT \
        blocksort.c huffman.c crctable.c randtable.c compress.c \
        decompress.c bzlib.c)
      # Without BZ_EXPORT its header declares function pointers for a DLL
      # loaded by hand; the import library needs plain declarations.
      mkdir -p "$prefix/include"
      { echo '#ifndef BZ_EXPORT'; echo '#define BZ_EXPORT'; echo '#endif'
        cat "$source/bzlib.h"; } > "$prefix/include/bzlib.h"
      write_pc bzip2 "$version" bz2 "bzip2 compression"
      ;;
    gif)
      (cd "$source" && link_dll libgif-7.dll libgif.dll.a dgif_lib.c \
        egif_lib.c gifalloc.c gif_err.c gif_font.c gif_hash.c \
        openbsd-reallocarray.c quantize.c)
      install -D -m644 "$source/gif_lib.h" "$prefix/include/gif_lib.h"
      write_pc giflib "$version" gif "GIF images"
      ;;
    sqlite)
      # Debian's source has no amalgamation: it is made by the source's own
      # generators, built for this machine, then cross-compiled alone.
      mkdir -p "$source/native"
      (cd "$source/native" && ../configure --disable-tcl >/dev/null &&
        make sqlite3.c)
      (cd "$source/native" && link_dll libsqlite3-0.dll libsqlite3.dll.a \
        -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 sqlite3.c)
      install -D -m644 -t "$prefix/include" "$source/native/sqlite3.h" \
        "$source/src/sqlite3ext.h"
      write_pc sqlite3 "$version" sqlite3 "SQL database engine"
      ;;
    xz)
      (cd "$source" && ./configure --host=$host CC="$cc" \
        --prefix="$prefix" --enable-shared --disable-static \
        --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo \
        --disable-lzma-links --disable-scripts --disable-doc --disable-nls \
        LDFLAGS=-static-libgcc && make && make install)
      ;;
    ffmpeg)
      (cd "$source" && ./configure --prefix="$prefix" --arch=x86_64 \
        --target-os=mingw32 --cross-prefix=$host- --cc="$cc" --cxx="$cxx" \
        --pkg-config=pkg-config --enable-shared --disable-static \
        --disable-programs --disable-doc --disable-network \
        --disable-encoders --disable-muxers --disable-devices \
        --disable-filters --disable-autodetect --enable-w32threads \
        --enable-zlib --extra-ldflags=-static-libgcc &&
        make && make install)
      ;;
    zstd)
      cmake_build "$source/build/cmake" -DZSTD_BUILD_PROGRAMS=OFF \
        -DZSTD_BUILD_STATIC=OFF -DZSTD_BUILD_TESTS=OFF
      ;;
    lz4)
      cmake_build "$source/build/cmake" -DLZ4_BUILD_CLI=OFF \
        -DLZ4_BUILD_LEGACY_LZ4C=OFF -DBUILD_STATIC_LIBS=OFF
      ;;
    deflate)
      (cd "$source" && link_dll libdeflate.dll libdeflate.dll.a -I. \
        lib/*.c lib/x86/*.c)
      install -D -m644 "$source/libdeflate.h" "$prefix/include/libdeflate.h"
      write_pc libdeflate "$version" deflate "DEFLATE, zlib and gzip"
      ;;
    jpeg)
      cmake_build "$source" -DENABLE_STATIC=OFF -DWITH_TURBOJPEG=OFF
      ;;
    png)
      cmake_build "$source" -DPNG_STATIC=OFF -DPNG_TESTS=OFF \
        -DPNG_EXECUTABLES=OFF
      ;;
    webp)
      cmake_build "$source" -DWEBP_BUILD_ANIM_UTILS=OFF \
        -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
        -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF \
        -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF \
        -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF
      ;;
    tiff)
      cmake_build "$source" -Dtiff-tools=OFF -Dtiff-tests=OFF \
        -Dtiff-contrib=OFF -Dtiff-docs=OFF -Djbig=OFF -Dlerc=OFF \
        -Dcxx=OFF
      ;;
    flac)
      # (Its CMake package asks for Ogg even without it: the module takes
      # pkg-config's flac.)
      cmake_build "$source" -DWITH_OGG=OFF -DBUILD_PROGRAMS=OFF \
        -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF \
        -DBUILD_CXXLIBS=OFF
      ;;
    archive)
      cmake_build "$source" -DPOSIX_REGEX_LIB=NONE -DENABLE_OPENSSL=OFF \
        -DENABLE_LIBB2=OFF -DENABLE_LZO=OFF -DENABLE_LIBXML2=OFF \
        -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_TAR=OFF \
        -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF \
        -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_ICONV=OFF
      ;;
    xml2)
      # ArchiveCheck reads XML parts with it: no network code, no codecs of
      # its own, no character set library (UTF-8 and UTF-16 are built in).
      cmake_build "$source" -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF \
        -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_ZLIB=OFF \
        -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_PROGRAMS=OFF \
        -DLIBXML2_WITH_TESTS=OFF -DLIBXML2_WITH_HTTP=OFF \
        -DLIBXML2_WITH_FTP=OFF
      ;;
    qpdf)
      # Its checks link -lAdvapi32, the toolchain's file is libadvapi32.a.
      mkdir -p "$work/advapi"
      ln -sf "$toolchain_root/lib/libadvapi32.a" "$work/advapi/libAdvapi32.a"
      local source_dir=$source
      cmake -S "$source_dir" -B "$source_dir/build-win" -G "Unix Makefiles" \
        -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_EXE_LINKER_FLAGS="$runtime_flags -L$work/advapi" \
        -DCMAKE_SHARED_LINKER_FLAGS="$runtime_flags -L$work/advapi" \
        -DBUILD_STATIC_LIBS=OFF -DBUILD_DOC=OFF -DREQUIRE_CRYPTO_NATIVE=ON \
        -DUSE_IMPLICIT_CRYPTO=OFF -DINSTALL_EXAMPLES=OFF
      # Only the library. Its DLL and import library are in no component of
      # their own: the library's folder is installed whole, then the headers
      # and pkg-config file (dev).
      make -C "$source_dir/build-win" libqpdf
      cmake -DCMAKE_INSTALL_COMPONENT=Unspecified \
        -P "$source_dir/build-win/libqpdf/cmake_install.cmake"
      cmake --install "$source_dir/build-win" --component dev
      ;;
  esac
  install -D -m644 "$source/debian/copyright" \
    "$prefix/share/licenses/${source_of[$name]}/copyright"
}

if [ "${1:-}" ]; then
  name=$1 work=$2 prefix=$3 version=$4
  started=$SECONDS log=$work/logs/$name.log
  # (Not under `if`, which would turn errexit off inside build_one; and
  # no descriptor of this shell is moved, as the job server's may be any.)
  trap 'echo "!! $name failed; the end of $log:" >&2; tail -n 40 "$log" >&2' \
    EXIT
  build_one "$name" > "$log" 2>&1
  trap - EXIT
  echo "   $name ${version}: $((SECONDS - started)) s"
  exit 0
fi

# --- the whole: versions, cache, sources, the build -------------------------
deb_src=/etc/apt/sources.list.d/quorvel-deb-src.sources
if ! apt-get source --print-uris -qq bzip2 2>/dev/null | grep -q '\.dsc'; then
  if [ ! -f "$deb_src" ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      > "$deb_src"
  fi
  apt-get update -qq
fi

declare -A version_of=()
for name in "${libraries[@]}"; do
  # (The .dsc's name: the version without its epoch.)
  dsc=$(apt-get source --print-uris -qq "${source_of[$name]}" |
    awk '$2 ~ /\.dsc$/ { print $2 }')
  version=${dsc#*_}
  version_of[$name]=${version%.dsc}
done
key=$({
  for name in "${libraries[@]}"; do echo "$name ${version_of[$name]}"; done
  "$cc" --version | head -n 1
  dpkg-query -W -f='${Version}\n' libz-mingw-w64-dev
  sha256sum "$script" "$repo/cmake/mingw-w64-x86_64.cmake" \
    "$repo/cmake/wine-run.sh" | cut -d' ' -f1
} | sha256sum | cut -c1-16)
prefix=$cache/$key
mkdir -p "$cache"
exec 9> "$cache/$key.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "Windows libraries: cached"
  echo "$prefix"
  exit 0
fi
$cached_only && exit 3

started=$SECONDS
rm -rf "$prefix"
work=$(mktemp -d "$cache/build-$key.XXXX")
trap 'WINEPREFIX=$work/wineprefix /usr/lib/wine/wineserver64 -k 2>/dev/null ||
  true; rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/logs" "$prefix/bin"
echo "Windows libraries: building into $prefix, $jobs processes"

# The libraries' CMake builds: the project's toolchain, finding the prefix.
cat > "$work/toolchain.cmake" <<EOF
set(QUORVEL_WINDOWS_DEPS "$prefix")
include("$repo/cmake/mingw-w64-x86_64.cmake")
set(CMAKE_EXE_LINKER_FLAGS_INIT "$runtime_flags")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "$runtime_flags")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "$runtime_flags")
EOF
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:$toolchain_root/lib/pkgconfig
export WINEPREFIX=$work/wineprefix
cp "$toolchain_root/lib/zlib1.dll" "$("$cc" -print-file-name=libwinpthread-1.dll)" \
  "$prefix/bin/"
# (Images without documentation lack the package's copyright file; zlib's
# header opens with its licence.)
mkdir -p "$prefix/share/licenses/zlib"
if [ -f /usr/share/doc/libz-mingw-w64/copyright ]; then
  cp /usr/share/doc/libz-mingw-w64/copyright "$prefix/share/licenses/zlib/"
else
  sed -n '1,/\*\//p' "$toolchain_root/include/zlib.h" \
    > "$prefix/share/licenses/zlib/copyright"
fi

fetch_started=$SECONDS
for name in "${libraries[@]}"; do
  (
    mkdir -p "$work/fetch/$name" && cd "$work/fetch/$name"
    apt-get source -qq "${source_of[$name]}" \
      > "$work/logs/fetch-$name.log" 2>&1 ||
      { cat "$work/logs/fetch-$name.log" >&2; exit 1; }
    mv "$(find . -mindepth 1 -maxdepth 1 -type d)" "$work/src/$name"
  ) &
done
fetch_status=0
for _ in "${libraries[@]}"; do wait -n || fetch_status=1; done
((fetch_status == 0)) || { echo "!! fetching the sources failed" >&2; exit 1; }
echo "   sources: $((SECONDS - fetch_started)) s"

{
  echo ".PHONY: all ${libraries[*]}"
  echo "all: ${libraries[*]}"
  for name in "${libraries[@]}"; do
    echo "$name: ${needs_of[$name]:-}"
    echo "	+@bash '$script' --build-one $name '$work' '$prefix'" \
      "'${version_of[$name]}'"
  done
} > "$work/Makefile"
make -s -j"$jobs" -f "$work/Makefile"
# Of GCC's runtime DLLs only the POSIX threads one is shipped.
for dll in "$prefix"/bin/*.dll; do
  if $host-objdump -p "$dll" | grep -qiE 'DLL Name: (libstdc\+\+|libgcc)'; then
    echo "!! $dll imports GCC's runtime DLLs" >&2
    exit 1
  fi
done
touch "$prefix/.complete"
echo "Windows libraries: built in $((SECONDS - started)) s" \
  "with $jobs processes ($(du -sm "$prefix" | cut -f1) MB)"
echo "$prefix"
