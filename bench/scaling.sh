#!/usr/bin/env bash
# How the program scales with --jobs: the same generated tree checked at
# -j 1, 2, 4, 8 and the number of processors, side by side in one run, with
# the speed-up and efficiency per job and the peak resident memory of each.
#
# Usage: bench/scaling.sh [BUILD_DIR]
#   RUNS=3          runs of each figure (the median is reported)
#   MODE=--full     or MODE= for quick mode
#   BASELINE=PATH   another quorvel binary, timed at the highest -j beside
#                   BUILD_DIR's, for an A/B figure (ratio = baseline / ours)
#   TREE=DIR        where the tree is made (kept between runs; default
#                   $TMPDIR/quorvel-scaling-tree)
# The tree: 48 H.264 + AAC clips of 4 to 60 s (320x240), their durations
# spread so that a few long ones end a run at many jobs, and 400 short MP3,
# Ogg and FLAC tracks of 2 s. Then a fully cached run over 10,000 small
# files (hard links of one MP3): its time per file, and its peak memory,
# which shows whether it loaded the modules.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
program=$build/bin/quorvel
runs=${RUNS:-3}
mode=${MODE---full}
tree=${TREE:-${TMPDIR:-/tmp}/quorvel-scaling-tree}
cores=$(nproc)

make_tree() {
  mkdir -p "$tree/video" "$tree/audio"
  local i seconds
  for i in $(seq -w 1 48); do
    # Durations 4..60 s, in a shuffled order of names.
    seconds=$(( 4 + (10#$i * 37 % 48) * 56 / 47 ))
    ffmpeg -v error -y -f lavfi -i "testsrc=size=320x240:rate=25:d=$seconds" \
      -f lavfi -i "sine=frequency=$((200 + 10#$i * 10)):d=$seconds" \
      -c:v libx264 -preset ultrafast -g 50 -c:a aac -b:a 64k -shortest \
      "$tree/video/clip-$i.mp4"
  done
  ffmpeg -v error -y -f lavfi -i "sine=frequency=440:d=2" -b:a 128k \
    "$tree/audio/seed.mp3"
  ffmpeg -v error -y -f lavfi -i "sine=frequency=550:d=2" -c:a libvorbis \
    "$tree/audio/seed.ogg"
  ffmpeg -v error -y -f lavfi -i "sine=frequency=660:d=2" -c:a flac \
    "$tree/audio/seed.flac"
  for i in $(seq -w 1 134); do
    for ext in mp3 ogg flac; do
      cp "$tree/audio/seed.$ext" "$tree/audio/track-$i.$ext"
    done
  done
  rm "$tree"/audio/seed.*
  touch "$tree/.complete"
}

[ -e "$tree/.complete" ] || make_tree
files=$(find "$tree" -type f ! -name .complete | wc -l)
bytes=$(du -sb "$tree" | cut -f1)

# measure BINARY JOBS: "seconds peak_kb" of one run.
# (The program exits 1 for the damaged files it finds; the status is not
# what is measured.)
measure() {
  /usr/bin/time -o "$tree.time" -f "%e %M" "$1" $mode -j "$2" "$tree" \
    > /dev/null 2>&1 || true
  tail -n 1 "$tree.time"
}

# median of the numbers on standard input
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

jobs_list=(1 2 4 8 "$cores")
declare -A seconds peak
for _ in $(seq "$runs"); do
  for jobs in "${jobs_list[@]}"; do
    read -r s m <<< "$(measure "$program" "$jobs")"
    seconds[$jobs]+="$s "
    peak[$jobs]+="$m "
    if [ -n "${BASELINE:-}" ] && [ "$jobs" = "$cores" ]; then
      read -r s m <<< "$(measure "$BASELINE" "$jobs")"
      seconds[baseline]+="$s "
      peak[baseline]+="$m "
    fi
  done
done

echo "tree: $files files, $((bytes / 1048576)) MiB; mode: ${mode:-quick};" \
  "median of $runs runs"
printf '%6s %9s %9s %11s %12s\n' jobs seconds speed-up efficiency "peak MiB"
one=$(tr ' ' '\n' <<< "${seconds[1]}" | grep . | median)
for jobs in "${jobs_list[@]}"; do
  s=$(tr ' ' '\n' <<< "${seconds[$jobs]}" | grep . | median)
  m=$(tr ' ' '\n' <<< "${peak[$jobs]}" | grep . | median)
  awk -v j="$jobs" -v s="$s" -v one="$one" -v m="$m" 'BEGIN {
    printf "%6d %9.2f %9.2f %11.2f %12.1f\n", j, s, one / s, one / s / j,
      m / 1024 }'
done
if [ -n "${BASELINE:-}" ]; then
  s=$(tr ' ' '\n' <<< "${seconds[$cores]}" | grep . | median)
  b=$(tr ' ' '\n' <<< "${seconds[baseline]}" | grep . | median)
  awk -v s="$s" -v b="$b" -v j="$cores" 'BEGIN {
    printf "baseline at -j %d: %.2f s, ours %.2f s: ratio %.2f\n", j, b, s,
      b / s }'
fi

# A run over 10,000 files that a previous run found clean.
cached=$tree-cached
if [ ! -e "$cached/.complete" ]; then
  mkdir -p "$cached"
  cp testdata/media/tone-8khz.mp3 "$cached/seed.mp3"
  for d in $(seq -w 0 9); do
    mkdir -p "$cached/d$d"
    for i in $(seq -w 0 999); do ln "$cached/seed.mp3" "$cached/d$d/t$i.mp3"; done
  done
  rm "$cached/seed.mp3"
  touch "$cached/.complete"
fi
rm -f "$cached.db" "$cached.db-wal" "$cached.db-shm"
"$program" --cache "$cached.db" "$cached" > /dev/null 2>&1 || true
times=""
for _ in $(seq "$runs"); do
  /usr/bin/time -o "$cached.time" -f "%e %M" "$program" --cache "$cached.db" \
    "$cached" > /dev/null 2>&1 || true
  times+="$(tail -n 1 "$cached.time")"$'\n'
done
s=$(cut -d' ' -f1 <<< "$times" | grep . | median)
m=$(cut -d' ' -f2 <<< "$times" | grep . | median)
awk -v s="$s" -v m="$m" 'BEGIN {
  printf "fully cached run, 10000 files: %.2f s, %.1f us per file, peak %.1f MiB\n",
    s, s * 1e6 / 10000, m / 1024 }'

# One big file on every core, against threaded ffmpeg (BIG_FILE=0: not).
[ "${BIG_FILE:-1}" = 0 ] || RUNS=$runs bench/one_big_file.sh "$build"
