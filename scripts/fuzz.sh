#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them side by side, one per
# processor, each over a copy of its seed corpus in the build tree (the source
# tree is never written). The targets are the ones the build lists
# (quorvel_add_fuzzer in fuzz/CMakeLists.txt writes build-fuzz/fuzz/
# fuzzers.txt), so a new target runs without a change here. Fails on any
# crash, leak, undefined behaviour, timeout or memory blow-up.
#
# Usage: scripts/fuzz.sh [SECONDS [TOTAL]]
#   SECONDS  how long each target runs (default 45)
#   TOTAL    the longest the runs may take together (wall time, seconds):
#            when the targets need more rounds than that allows on this
#            machine's processors, each target's time shrinks to fit (to no
#            less than 10 s)
# QUORVEL_FUZZ_JOBS: targets run at once (default: the processors, and no
# more than the memory holds at the RSS limit of each). QUORVEL_WERROR is
# passed on to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-45}
total=${2:-0}
build=build-fuzz
rss_limit_mb=2048
# A single allocation may be larger than the RSS limit: an LZMA stream may
# declare a dictionary of up to 4 GiB, which liblzma reserves but fills only
# as far as the data goes (the checks cap what they decompress). Memory that
# is really used is still held to the RSS limit.
malloc_limit_mb=4096
min_seconds=10

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_FUZZ=ON \
  -DQUORVEL_BUILD_TESTS=OFF \
  ${QUORVEL_WERROR:+-DQUORVEL_WERROR="$QUORVEL_WERROR"} >/dev/null
cmake --build "$build" -j"$(nproc)"

targets=() seeds=()
while IFS=$'\t' read -r target seed_dir; do
  [ -n "$target" ] || continue
  [ -x "$build/bin/$target" ] ||
    { echo "!! $target was not built" >&2; exit 1; }
  targets+=("$target") seeds+=("$seed_dir")
done < "$build/fuzz/fuzzers.txt"
((${#targets[@]})) || { echo "!! no fuzz targets in the build" >&2; exit 1; }

memory_mb=$(awk '/^MemTotal:/ { print int($2 / 1024) }' /proc/meminfo)
slots=${QUORVEL_FUZZ_JOBS:-$(nproc)}
((slots <= memory_mb / rss_limit_mb)) || slots=$((memory_mb / rss_limit_mb))
((slots >= 1)) || slots=1
((slots <= ${#targets[@]})) || slots=${#targets[@]}
rounds=$(( (${#targets[@]} + slots - 1) / slots ))
if ((total > 0 && rounds * seconds > total)); then
  seconds=$((total / rounds))
  ((seconds >= min_seconds)) || seconds=$min_seconds
fi
echo "== fuzzing ${#targets[@]} targets, $slots at once, ${seconds}s each"

# run_target TARGET SEEDS: one libFuzzer run; its log and any failing input
# stay in build-fuzz/fuzz-run/TARGET, its exit status in the file "status".
run_target() {
  local target=$1 work=$build/fuzz-run/$1 status=0
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  if ! cp -R "$2"/. "$work/corpus/" 2> "$work/log"; then
    echo 1 > "$work/status"
    echo "!! $target: its seeds in $2 cannot be copied"
    return
  fi
  UBSAN_OPTIONS=print_stacktrace=1 "$build/bin/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb="$rss_limit_mb" \
    -malloc_limit_mb="$malloc_limit_mb" \
    -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
    "$work/corpus" < /dev/null > "$work/log" 2>&1 || status=$?
  echo "$status" > "$work/status"
  if ((status == 0)); then
    echo "ok $target: $(sed -nE 's/^Done ([0-9]+) runs in ([0-9]+) second.*/\1 runs in \2 s/p' \
      "$work/log")"
  else
    echo "!! $target failed (exit status $status)"
  fi
}

started=$SECONDS
for i in "${!targets[@]}"; do
  while (($(jobs -rp | wc -l) >= slots)); do wait -n || true; done
  run_target "${targets[i]}" "${seeds[i]}" &
done
wait

status=0
for target in "${targets[@]}"; do
  work=$build/fuzz-run/$target
  if [ "$(cat "$work/status" 2>/dev/null)" != 0 ]; then
    echo "!! $target: input and log in $work"
    tail -40 "$work/log"
    status=1
  fi
done
echo "== fuzzing took $((SECONDS - started)) s"
exit $status
