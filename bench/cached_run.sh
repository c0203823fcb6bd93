#!/usr/bin/env bash
# A fully cached run (every file clean in a previous run, --cache) of this
# build against another one, side by side in one run on the same files.
#
#   bench/cached_run.sh BUILD_DIR BASELINE_PROGRAM
#   RUNS=5      runs of each program, taken in turn (the median is reported)
#   FILES=10000 hard links of one small MP3, 1,000 a folder (a copy of
#               it for every 50,000)
#
# Each program runs with its own default configuration and its own cache,
# primed by one run. Printed per program: the wall time and peak resident
# memory of a cached run over one file (the fixed start cost) and over all
# the files, and the cost per file with the start taken off; the ratio is
# baseline / ours (above 1: ours is faster or smaller).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# = 2 ] || { echo "usage: bench/cached_run.sh BUILD_DIR BASELINE_PROGRAM" >&2; exit 2; }
ours=$1/bin/quorvel
baseline=$2
runs=${RUNS:-5}
files=${FILES:-10000}
tree=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-cached.XXXXXX")
trap 'rm -rf "$tree"' EXIT

mkdir "$tree/files"
for ((i = 0; i < files; i++)); do
  folder=$tree/files/d$((i / 1000))
  [ -d "$folder" ] || mkdir "$folder"
  # A file takes at most 65,000 links on ext4: a copy of the seed for
  # every 50,000 files.
  seed=$tree/seed$((i / 50000)).mp3
  [ -f "$seed" ] || cp testdata/media/tone-8khz.mp3 "$seed"
  ln "$seed" "$folder/t$i.mp3"
done
one=$tree/files/d0/t0.mp3

# One sample of PROGRAM CACHE PATH: "seconds peak_kb".
sample() {
  local program=$1 cache=$2 start end
  shift 2
  start=$(date +%s%N)
  /usr/bin/time -o "$tree/time" -f "%M" "$program" --cache "$cache" "$@" \
    > /dev/null 2>&1 || true
  end=$(date +%s%N)
  echo "$(awk -v ns="$((end - start))" 'BEGIN { printf "%.5f", ns / 1e9 }') $(tail -n 1 "$tree/time")"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for side in ours baseline; do
  program=$ours
  [ $side = baseline ] && program=$baseline
  echo "$program: $("$program" --cache "$tree/$side.db" "$tree/files" 2>&1 | tail -n 1)"
done
declare -A samples
for _ in $(seq "$runs"); do
  for side in ours baseline; do
    program=$ours
    [ $side = baseline ] && program=$baseline
    samples[$side-all]+="$(sample "$program" "$tree/$side.db" "$tree/files")"$'\n'
    samples[$side-one]+="$(sample "$program" "$tree/$side.db" "$one")"$'\n'
  done
done
figure() { grep . <<<"${samples[$1]}" | cut -d' ' -f"$2" | median; }
echo "fully cached runs, medians of $runs; load average" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-30s %11s %11s %7s\n' "" baseline ours ratio
row() {  # LABEL BASELINE OURS FORMAT
  awk -v l="$1" -v b="$2" -v o="$3" -v f="$4" 'BEGIN {
    printf "%-30s " f " " f " %7.2f\n", l, b, o, (o > 0 ? b / o : 0) }'
}
row "one file: ms" "$(figure baseline-one 1 | awk '{ print $1 * 1000 }')" \
  "$(figure ours-one 1 | awk '{ print $1 * 1000 }')" "%11.1f"
row "one file: peak MiB" "$(figure baseline-one 2 | awk '{ print $1 / 1024 }')" \
  "$(figure ours-one 2 | awk '{ print $1 / 1024 }')" "%11.1f"
row "$files files: s" "$(figure baseline-all 1)" "$(figure ours-all 1)" "%11.3f"
row "$files files: peak MiB" "$(figure baseline-all 2 | awk '{ print $1 / 1024 }')" \
  "$(figure ours-all 2 | awk '{ print $1 / 1024 }')" "%11.1f"
per_file() {  # SIDE: microseconds a file, the one-file run taken off
  awk -v all="$(figure "$1-all" 1)" -v one="$(figure "$1-one" 1)" -v n="$files" \
    'BEGIN { printf "%.2f", (all - one) * 1e6 / (n - 1) }'
}
row "a file, start taken off: us" "$(per_file baseline)" "$(per_file ours)" "%11.1f"
