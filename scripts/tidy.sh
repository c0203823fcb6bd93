#!/usr/bin/env bash
# clang-tidy (Debian's clang-tidy-14) over the project's own sources, with
# the checks of .clang-tidy; fails on any finding. The tests, benchmarks and
# fuzz targets are left out: they poke at the seams on purpose.
# usage: scripts/tidy.sh [BUILD_DIR]   (default build-tidy, configured here)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tidy}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > /dev/null
# Generated headers (the SDK's revision, the default configuration) must
# exist before the sources can be read.
cmake --build "$build" -j"$(nproc)" > /dev/null
run-clang-tidy-14 -p "$build" -j "$(nproc)" -quiet \
  "$PWD/(src|tools|modules|examples)/"
