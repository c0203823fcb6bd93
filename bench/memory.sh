#!/usr/bin/env bash
# Peak resident memory of the program, side by side with ffmpeg in one run.
#
#   bench/memory.sh [BUILD_DIR]
#   SIZES="100 1000 4500"   file sizes in MB (10^6 bytes); SIZES= skips 1.
#   LONG_FILES=200          files of the many-files run (0 to skip it)
#   SCRATCH=DIR             where the files are made (default $TMPDIR or
#                           /tmp); they are removed at the end
#
# 1. One file of each size, PCM audio (8 channels, 32-bit, 96 kHz) in a WAV
#    (RF64 once it passes 4 GiB) and the same stream in Matroska, made by
#    looping a 10 s clip with -c copy. Each is checked by quorvel -j1 in
#    quick and full mode and decoded by "ffmpeg -v error -threads 0 -i F -f
#    null -" (and, with BASELINE=PROGRAM, checked by that program in full
#    mode): peak RSS (/usr/bin/time) and seconds of each, then the spread
#    over the sizes (largest peak minus smallest) of each column.
# 2. LONG_FILES files of 60 to 90 s (H.264 + AAC clips at 320x240, MP3,
#    Ogg Vorbis and FLAC tracks, copies of a few made files) checked with
#    -j (processors) --full, without and with --isolate: the peaks of the
#    program, of its largest worker and of the whole process tree
#    (bench/peak_memory.py), and the tree's peak RSS, PSS (shared pages
#    counted once) and USS (pages of one process alone) per job (per worker
#    with --isolate), and the same of
#    BASELINE's program beside it on the same files.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
quorvel=$build/bin/quorvel
[ -x "$quorvel" ] || { echo "no $quorvel: build the project first" >&2; exit 1; }
sizes=${SIZES-100 1000 4500}
long_files=${LONG_FILES:-200}
jobs=$(nproc)
scratch=$(mktemp -d "${SCRATCH:-${TMPDIR:-/tmp}}/quorvel-memory.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

[ -n "${sizes// /}" ] && "${ff[@]}" -f lavfi \
  -i "anoisesrc=sample_rate=96000:amplitude=0.3:d=10" \
  -af "pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0" \
  -c:a pcm_s32le "$scratch/seed.wav"
peak() {  # "MB seconds" of a command
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$scratch/rss" "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  awk -v kb="$(tail -n 1 "$scratch/rss")" -v ns="$((end - start))" \
    'BEGIN {printf "%.1f %.1f", kb / 1024, ns / 1e9}'
}
: >"$scratch/peaks.txt"
for mb in $sizes; do
  for kind in wav mkv; do
    file=$scratch/$mb.$kind
    "${ff[@]}" -stream_loop -1 -i "$scratch/seed.wav" -c copy \
      -fs "${mb}000000" $([ "$kind" = wav ] && echo -rf64 auto) "$file"
    echo "$kind $mb $(stat -c %s "$file")" \
      "$(peak "$quorvel" -j1 "$file")" \
      "$(peak "$quorvel" -j1 --full "$file")" \
      "$(peak ffmpeg -nostdin -v error -threads 0 -i "$file" -f null -)" \
      ${BASELINE:+"$(peak "$BASELINE" -j1 --full "$file")"} \
      >>"$scratch/peaks.txt"
    rm "$file"
  done
done
[ -s "$scratch/peaks.txt" ] && python3 - "$scratch/peaks.txt" <<'PYTHON'
import sys
rows = [line.split() for line in open(sys.argv[1])]
tools = ["quorvel quick", "quorvel full", "ffmpeg -threads 0",
         "baseline full"][:(len(rows[0]) - 3) // 2]
print(f"{'file':5} {'bytes':>11}  " +
      "  ".join(f"{t + ' MB':>20} {'s':>5}" for t in tools))
for kind, mb, size, *figures in rows:
    cells = [f"{float(figures[2 * i]):20.1f} {float(figures[2 * i + 1]):5.1f}"
             for i in range(len(tools))]
    print(f"{kind:5} {int(size):11d}  " + "  ".join(cells))
print("spread of the peaks over the sizes (largest - smallest, MB):")
for kind in ("wav", "mkv"):
    peaks = [[float(r[3 + 2 * i]) for r in rows if r[0] == kind]
             for i in range(len(tools))]
    print(f"  {kind}: " + ", ".join(
        f"{t} {max(p) - min(p):.1f}" for t, p in zip(tools, peaks)))
PYTHON

[ "$long_files" -gt 0 ] || exit 0
long=$scratch/long
mkdir -p "$long/made"
for seconds in 60 70 80 90; do
  "${ff[@]}" -f lavfi -i "testsrc=size=320x240:rate=25:d=$seconds" \
    -f lavfi -i "sine=frequency=$((seconds * 5)):d=$seconds" -c:v libx264 \
    -preset ultrafast -g 50 -c:a aac -b:a 64k -shortest \
    "$long/made/$seconds.mp4"
  "${ff[@]}" -f lavfi -i "sine=frequency=$((seconds * 6)):d=$seconds" \
    -ac 2 -b:a 128k "$long/made/$seconds.mp3" \
    -ac 2 -c:a libvorbis "$long/made/$seconds.ogg" \
    -ac 2 -c:a flac "$long/made/$seconds.flac"
done
made=("$long"/made/*)
for i in $(seq 0 $((long_files - 1))); do
  source=${made[$((i % ${#made[@]}))]}
  cp "$source" "$long/file-$i.${source##*.}"
done
rm -r "$long/made"
echo
echo "$long_files files of 60-90 s, $(du -sm "$long" | cut -f1) MB, -j $jobs --full;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-20s %7s %10s %8s %10s %8s %7s %8s %7s %7s\n' run seconds "program" \
  workers "largest" "RSS" "RSS/job" "PSS" "PSS/job" "USS/job"
for program in "$quorvel" ${BASELINE:+"$BASELINE"}; do
  for isolate in "" --isolate; do
    read -r s main count child total pss uss <<<"$(bench/peak_memory.py \
      "$program" -j "$jobs" --full $isolate "$long")"
    awk -v run="$([ "$program" = "$quorvel" ] && echo ours || echo baseline)${isolate:+ --isolate}" \
      -v s="$s" -v m="$main" -v n="$count" -v c="$child" -v t="$total" \
      -v p="$pss" -v u="$uss" -v j="$jobs" 'BEGIN {
      per = n ? n : j
      printf "%-20s %7.2f %10.1f %8d %10.1f %8.1f %7.1f %8.1f %7.1f %7.1f\n",
        run, s, m / 1024, n, c / 1024, t / 1024, t / 1024 / per, p / 1024,
        p / 1024 / per, u / 1024 / per }'
  done
done
echo "(MB; RSS, PSS and USS are of the whole process tree at its peak, per"
echo " job the figure over the jobs, or over the workers with --isolate)"
