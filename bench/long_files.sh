#!/usr/bin/env bash
# Quick against full test time on long files, and peak resident memory on a
# 4.5 GB Matroska file, measured side by side in one run (quorvel -j1 and
# ffmpeg on the same files).
#
#   bench/long_files.sh [BUILD_DIR] [MINUTES]
#
# Makes in a scratch folder MINUTES-long (default 6) tracks and a video
# (MP3 from lame, Ogg Vorbis, AAC in M4A, H.264 with AAC in Matroska) and,
# unless NO_LARGE=1, a 4.5 GB Matroska file of PCM audio. Prints seconds per
# file in each mode with the ratio full / quick (MediaCheck's code in
# process, and the programs), then the peak RSS of
# quorvel (both modes) and of "ffmpeg -v error -i F -f null -" on the large
# file.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
minutes=${2:-6}
quorvel="$build/bin/quorvel"
[ -x "$quorvel" ] || { echo "no $quorvel: build the project first" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
seconds=$((minutes * 60))
ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)

sox -n -r 44100 -c 2 -b 16 "$scratch/music.wav" \
  synth "$seconds" sine 220-440 sine 330-660 synth "$seconds" pinknoise \
  amod 0.1 gain -8
lame --quiet -V 2 "$scratch/music.wav" "$scratch/long.mp3"
"${ff[@]}" -i "$scratch/music.wav" -c:a libvorbis -q:a 4 "$scratch/long.ogg"
"${ff[@]}" -i "$scratch/music.wav" -c:a aac -b:a 160k "$scratch/long.m4a"
"${ff[@]}" -f lavfi -i "testsrc2=size=640x360:rate=25:duration=$seconds" \
  -i "$scratch/music.wav" -map 0:v -map 1:a -c:v libx264 -preset veryfast \
  -crf 26 -pix_fmt yuv420p -c:a aac -b:a 128k "$scratch/long.mkv"
rm "$scratch/music.wav"

# MediaCheck's checking code in each mode, in this process (no start-up of
# a program or of FFmpeg's libraries), then the quorvel program and ffmpeg
# on the same file.
"$build/bin/quorvel_modules_bench" --benchmark_filter='^MediaCheck/' \
  --benchmark_min_time=0.5 --benchmark_format=json "$scratch"/long.* \
  >"$scratch/bench.json" 2>/dev/null
elapsed() {  # milliseconds of a command
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
: >"$scratch/programs.txt"
for file in "$scratch"/long.*; do
  echo "$(basename "$file") $(elapsed "$quorvel" -j1 "$file")" \
    "$(elapsed "$quorvel" -j1 --full "$file")" \
    "$(elapsed ffmpeg -nostdin -v error -i "$file" -f null -)" \
    >>"$scratch/programs.txt"
done
python3 - "$scratch/bench.json" "$scratch/programs.txt" <<'PYTHON'
import json, sys
times = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    _, mode, name = b["name"].split("/", 2)
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}[b["time_unit"]]
    times.setdefault(name, {})[mode] = b["real_time"] * scale
print(f"{'file':10} {'quick ms':>9} {'full ms':>9} {'full/quick':>10}   "
      f"{'quorvel quick':>13} {'quorvel full':>12} {'ffmpeg':>8}  (program ms)")
for line in open(sys.argv[2]):
    name, quick, full, peer = line.split()
    t = times[name]
    print(f"{name:10} {t['partial']:9.1f} {t['full']:9.1f} "
          f"{t['full'] / t['partial']:10.1f}   {quick:>13} {full:>12} {peer:>8}")
PYTHON

[ "${NO_LARGE:-0}" = 1 ] && exit 0
# 4.5 GB of 8-channel 32-bit PCM at 96 kHz in Matroska.
large=$scratch/large.mkv
"${ff[@]}" -f lavfi -i "anoisesrc=sample_rate=96000:amplitude=0.3" \
  -af "pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0" \
  -c:a pcm_s32le -fs 4500000000 "$large"
echo "large.mkv: $(stat -c %s "$large") bytes"
peak() {  # peak RSS in MB and seconds of a command
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$scratch/rss" "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  awk -v kb="$(cat "$scratch/rss")" -v ns="$((end - start))" \
    'BEGIN {printf "%7.1f MB %8.1f s", kb / 1024, ns / 1e9}'
}
echo "quorvel quick: $(peak "$quorvel" -j1 "$large")"
echo "quorvel full:  $(peak "$quorvel" -j1 --full "$large")"
echo "ffmpeg:        $(peak ffmpeg -nostdin -v error -i "$large" -f null -)"
