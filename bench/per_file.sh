#!/usr/bin/env bash
# Mean cost of a small media file at -j 1, this build against another one,
# side by side in one run on the same files.
#
#   bench/per_file.sh BUILD_DIR BASELINE_PROGRAM
#   RUNS=5      runs of each program, taken in turn (the median is reported)
#   COPIES=40   copies of each made file (8 kinds, 3 files each)
#   MODE=       quick mode (the default), or MODE=--full
#   COUNT=instructions  count the instructions each program runs per file
#               (valgrind), instead of timing it: the same figure on a
#               loaded machine as on an idle one
#
# The tree: 2 s clips and tracks of every common kind (WAV, MP3, Ogg Vorbis,
# Opus, FLAC, AAC in M4A, H.264 + AAC in MP4, MPEG-4 + MP3 in Matroska),
# three of each with different tones, each copied COPIES times under other
# names. Each program runs with its own default configuration. Printed: the
# mean time a file of the whole run (start-up included), of a run over one
# file (the start-up), and per kind of file with the start-up taken off;
# the ratio is baseline / ours (above 1: ours is faster).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# = 2 ] || { echo "usage: bench/per_file.sh BUILD_DIR BASELINE_PROGRAM" >&2; exit 2; }
ours=$1/bin/quorvel
baseline=$2
runs=${RUNS:-5}
copies=${COPIES:-40}
if [ "${COUNT:-}" = instructions ] && [ "$copies" -lt 4 ]; then
  echo "COUNT=instructions needs COPIES=4 or more" >&2
  exit 2
fi
mode=${MODE:-}
tree=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-per-file.XXXXXX")
trap 'rm -rf "$tree"' EXIT
ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)

mkdir "$tree/made"
for tone in 330 440 550; do
  sine=(-f lavfi -i "sine=frequency=$tone:d=2")
  "${ff[@]}" "${sine[@]}" -ar 22050 "$tree/made/$tone.wav" \
    -b:a 128k "$tree/made/$tone.mp3" -c:a libvorbis "$tree/made/$tone.ogg" \
    -c:a libopus "$tree/made/$tone.opus" -c:a flac "$tree/made/$tone.flac" \
    -c:a aac "$tree/made/$tone.m4a"
  "${ff[@]}" -f lavfi -i "testsrc=size=320x240:rate=25:d=2" "${sine[@]}" \
    -c:v libx264 -preset ultrafast -c:a aac -shortest "$tree/made/$tone.mp4"
  "${ff[@]}" -f lavfi -i "testsrc=size=320x240:rate=25:d=2" "${sine[@]}" \
    -c:v mpeg4 -c:a libmp3lame -shortest "$tree/made/$tone.mkv"
done
for file in "$tree"/made/*; do
  name=$(basename "$file")
  for i in $(seq "$copies"); do cp "$file" "$tree/$i-$name"; done
done
rm -r "$tree/made"
files=$(find "$tree" -type f | wc -l)

seconds() {  # seconds of one run of PROGRAM over PATH...
  local program=$1 start end
  shift
  start=$(date +%s%N)
  "$program" -j 1 $mode "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  awk -v ns="$((end - start))" 'BEGIN { printf "%.4f", ns / 1e9 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
instructions() {  # instructions of one run of PROGRAM over PATH...
  local program=$1
  shift
  valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null \
    "$program" -j 1 $mode "$@" 2>&1 >/dev/null |
    awk '/I +refs:/ { gsub(",", "", $NF); print $NF }' || true
}
# One run of each first (the files into the page cache), showing that both
# tested the same files.
for program in "$ours" "$baseline"; do
  echo "$program: $("$program" -j 1 $mode "$tree" 2>&1 | tail -n 1)"
done
kinds=(wav mp3 ogg opus flac m4a mp4 mkv)
if [ "${COUNT:-}" = instructions ]; then
  # Per kind: a run over twelve files less a run over one, over eleven (a
  # run's start-up varies by a few million instructions).
  echo "millions of instructions a file, start-up taken off (valgrind)"
  printf '%-22s %9s %9s %7s\n' files baseline ours ratio
  total_baseline=0
  total_ours=0
  for kind in "${kinds[@]}"; do
    some=()
    for i in 1 2 3 4; do
      some+=("$tree/$i-330.$kind" "$tree/$i-440.$kind" "$tree/$i-550.$kind")
    done
    for side in baseline ours; do
      program=$ours
      [ $side = baseline ] && program=$baseline
      one=$(instructions "$program" "${some[0]}")
      all=$(instructions "$program" "${some[@]}")
      declare "count_$side=$(((all - one) / 11))"
    done
    total_baseline=$((total_baseline + count_baseline))
    total_ours=$((total_ours + count_ours))
    awk -v l=".$kind" -v b="$count_baseline" -v o="$count_ours" 'BEGIN {
      printf "%-22s %9.2f %9.2f %7.2f\n", l, b / 1e6, o / 1e6, b / o }'
  done
  awk -v b="$total_baseline" -v o="$total_ours" -v n="${#kinds[@]}" 'BEGIN {
    printf "%-22s %9.2f %9.2f %7.2f\n", "mean of the kinds", b / n / 1e6,
      o / n / 1e6, b / o }'
  exit 0
fi
declare -A runs_of
for _ in $(seq "$runs"); do
  for side in ours baseline; do
    program=$ours
    [ $side = baseline ] && program=$baseline
    runs_of[$side-all]+="$(seconds "$program" "$tree") "
    runs_of[$side-one-all]+="$(seconds "$program" "$tree/1-330.mp3") "
    for kind in "${kinds[@]}"; do
      runs_of[$side-$kind]+="$(seconds "$program" "$tree"/*."$kind") "
      runs_of[$side-one-$kind]+="$(seconds "$program" "$tree/1-330.$kind") "
    done
  done
done
figure() { tr ' ' '\n' <<<"${runs_of[$1]}" | grep . | median; }
echo "$files small files, -j 1 ${mode:-quick mode}, median of $runs runs;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "ms a file: the whole run over the files (start-up included), and"
echo "without the start-up (a run over one file of the kind taken off)"
printf '%-22s %9s %9s %7s\n' files baseline ours ratio
row() {  # LABEL BASELINE_S OURS_S FILES
  awk -v l="$1" -v b="$2" -v o="$3" -v n="$4" 'BEGIN {
    printf "%-22s %9.2f %9.2f %7.2f\n", l, b * 1000 / n, o * 1000 / n, b / o }'
}
row "one MP3 (start-up)" "$(figure baseline-one-all)" \
  "$(figure ours-one-all)" 1
row "all $files" "$(figure baseline-all)" "$(figure ours-all)" "$files"
per_kind=$((files / ${#kinds[@]}))
minus_start() {
  awk -v t="$(figure "$1-$2")" -v one="$(figure "$1-one-$2")" \
    'BEGIN { printf "%.4f", t - one }'
}
row "all, start-up off" "$(minus_start baseline all)" \
  "$(minus_start ours all)" "$((files - 1))"
for kind in "${kinds[@]}"; do
  row "$per_kind .$kind, start-up off" "$(minus_start baseline "$kind")" \
    "$(minus_start ours "$kind")" "$((per_kind - 1))"
done
