#!/usr/bin/env bash
# Installs what is missing (scripts/install-deps.sh --test), builds, and
# runs the whole test suite natively: the fast unit tests first, then the
# modules on their files, the program, and the slow collections and installs.
# QUORVEL_WERROR (CI sets it to ON) is passed on to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
# The tests are asked for: the demo's build of the same folder leaves them out.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BUILD_TESTS=ON \
  ${QUORVEL_WERROR:+-DQUORVEL_WERROR="$QUORVEL_WERROR"}
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" -L unit
ctest --test-dir build --output-on-failure -j"$(nproc)" -LE unit
