#!/usr/bin/env bash
# Makes the Windows zip, quorvel-VERSION-windows-x64.zip: the modules'
# libraries (scripts/build-windows-deps.sh, cached), the cross-build, and
# CPack's ZIP generator (cmake/QuorvelWindowsZip.cmake). The last line
# printed is the zip's path.
#
# usage: scripts/package-windows.sh [--build DIR] [--cache DIR] [--jobs N]
#   --build DIR   the Windows build folder (default build-win), reused when
#                 it is there
#   --cache DIR   where build-windows-deps.sh keeps its prefixes
#   --jobs N      processes at most (default: the number of processors)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build-win
cache=${XDG_CACHE_HOME:-$HOME/.cache}/quorvel-windows-deps
jobs=$(nproc)
while (($#)); do
  case $1 in
    --build) build=$(realpath -m "$2"); shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--cache DIR] [--jobs N]" >&2; exit 2 ;;
  esac
done

# The libraries' log goes to standard error; their prefix is its last line.
# (Through this process's own descriptor: a file opened again as
# /dev/stderr would be cut to nothing, and with it what a caller logged.)
show_keep_last() {
  local line last=
  while IFS= read -r line; do
    echo "$line" >&2
    last=$line
  done
  echo "$last"
}
prefix=$(bash "$repo/scripts/build-windows-deps.sh" --cache "$cache" \
  --jobs "$jobs" | show_keep_last)
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
  -DQUORVEL_WINDOWS_DEPS="$prefix" >&2
cmake --build "$build" -j"$jobs" >&2
(cd "$build" && cpack -G ZIP >&2)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
zip=$build/quorvel-$version-windows-x64.zip
test -f "$zip"
echo "$zip"
