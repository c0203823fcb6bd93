#!/usr/bin/env bash
# Installs what is missing, builds, and checks the bundled sample files
# (examples/samples: intact and damaged media) with the default
# configuration. quorvel exits with 1 when it found problems, as it does
# here; only 2 (it could not run) is a failure of the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
echo
echo "== build/bin/quorvel examples/samples"
status=0
build/bin/quorvel examples/samples || status=$?
echo "== quorvel exited with status $status"
[ "$status" -le 1 ]
