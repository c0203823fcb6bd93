#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# over a copy of its seed corpus in the build tree (the source tree is never
# written). Fails on any crash, leak, undefined behaviour, timeout or
# memory blow-up. Usage: scripts/fuzz.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-45}
build=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_FUZZ=ON -DQUORVEL_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)"
status=0
# One line per target: its name, a tab, its seed folder.
while IFS=$'\t' read -r target seeds; do
  [ -n "$target" ] || continue
  work="$build/fuzz-run/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$seeds"/* "$work/corpus/"
  echo "== fuzzing $target for ${seconds}s"
  if ! UBSAN_OPTIONS=print_stacktrace=1 "$build/bin/$target" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
      "$work/corpus" < /dev/null > "$work/log" 2>&1; then
    echo "!! $target failed; input and log in $work"
    tail -40 "$work/log"
    status=1
  fi
done < "$build/fuzz/fuzzers.txt"
exit $status
