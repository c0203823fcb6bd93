#!/usr/bin/env bash
# --verify over a tree of cached files against xxh128sum and cat over the
# same files, side by side in one run, with a full test of the tree for
# scale, and the cost of the digest pass a cached run adds to a test.
#
#   bench/verify.sh BUILD_DIR
#   SIZE_GB=10   the tree's size: copies of one 100 MB noise FLAC file
#   RUNS=3       runs of each command, taken in turn (the median is shown)
#   JOBS=6       quorvel's -j for the parallel rows
#
# Warm: the tree is in the page cache. Cold: before each run the tree's
# pages are dropped from the page cache with posix_fadvise(DONTNEED), file
# by file, which leaves the rest of the machine's cache alone (unlike
# /proc/sys/vm/drop_caches).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# = 1 ] || { echo "usage: bench/verify.sh BUILD_DIR" >&2; exit 2; }
quorvel=$1/bin/quorvel
size_gb=${SIZE_GB:-10}
runs=${RUNS:-3}
jobs=${JOBS:-6}
for tool in ffmpeg xxh128sum python3; do
  command -v $tool > /dev/null || { echo "needs $tool" >&2; exit 2; }
done
tree=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-verify.XXXXXX")
trap 'rm -rf "$tree"' EXIT

# Ten minutes of stereo noise: FLAC cannot shrink it, about 100 MB.
ffmpeg -loglevel error -f lavfi -i "anoisesrc=d=600:c=white:a=0.5" -ac 2 \
  -ar 44100 -sample_fmt s16 "$tree/seed.flac"
seed_bytes=$(stat -c %s "$tree/seed.flac")
count=$(((size_gb * 1000 * 1000 * 1000 + seed_bytes - 1) / seed_bytes))
mkdir "$tree/files"
for ((i = 0; i < count; i++)); do cp "$tree/seed.flac" "$tree/files/f$i.flac"; done
rm "$tree/seed.flac"
total=$(du -sb "$tree/files" | cut -f1)
list=("$tree"/files/*.flac)

drop() {
  python3 -c 'import os, sys
for name in sys.argv[1:]:
    fd = os.open(name, os.O_RDONLY)
    os.fsync(fd)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)' "${list[@]}"
}
warm() { cat "${list[@]}" > /dev/null; }
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null 2>&1 || true
  end=$(date +%s%N)
  awk -v ns="$((end - start))" 'BEGIN { printf "%.3f", ns / 1e9 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

"$quorvel" --cache "$tree/cache.db" -j "$jobs" "$tree/files" > /dev/null 2>&1
declare -A rows=(
  [cat]="cat ${list[*]}"
  [xxh128sum]="xxh128sum ${list[*]}"
  [verify-j1]="$quorvel --cache $tree/cache.db --verify -j 1 $tree/files"
  [verify-j$jobs]="$quorvel --cache $tree/cache.db --verify -j $jobs $tree/files"
)
order=(cat xxh128sum verify-j1 "verify-j$jobs")
declare -A samples
for state in warm cold; do
  for _ in $(seq "$runs"); do
    for row in "${order[@]}"; do
      if [ $state = cold ]; then drop; else warm; fi
      # shellcheck disable=SC2086
      samples[$state-$row]+="$(seconds ${rows[$row]})"$'\n'
    done
  done
done
# For scale: a full test of the tree, without a cache and with a new one
# (the digest pass that a cached test adds), warm.
for _ in $(seq "$runs"); do
  warm
  samples[full]+="$(seconds "$quorvel" --full -j "$jobs" "$tree/files")"$'\n'
  rm -f "$tree/fresh.db"
  warm
  samples[full-cache]+="$(seconds "$quorvel" --full --cache "$tree/fresh.db" -j "$jobs" "$tree/files")"$'\n'
done
figure() { grep . <<<"${samples[$1]}" | median; }
rate() { awk -v s="$1" -v b="$total" 'BEGIN { printf "%.2f", b / s / 1e9 }'; }

echo "$count files, $total bytes; medians of $runs; load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-28s %10s %8s %10s %8s %12s\n' command "warm s" "GB/s" "cold s" "GB/s" "warm / cat"
for row in "${order[@]}"; do
  w=$(figure "warm-$row") c=$(figure "cold-$row") base=$(figure warm-cat)
  printf '%-28s %10s %8s %10s %8s %12s\n' "$row" "$w" "$(rate "$w")" "$c" "$(rate "$c")" \
    "$(awk -v a="$w" -v b="$base" 'BEGIN { printf "%.2f", a / b }')"
done
for row in full full-cache; do
  w=$(figure $row)
  printf '%-28s %10s %8s\n' "$row -j $jobs" "$w" "$(rate "$w")"
done
