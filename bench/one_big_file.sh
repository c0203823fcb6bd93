#!/usr/bin/env bash
# One big video file on every core: `quorvel -j1 --full` (and the quick
# test) against `ffmpeg -v error -threads 0 -i F -f null -`, side by side in
# one run, on a long H.264 and a long HEVC file.
#
# Usage: bench/one_big_file.sh [BUILD_DIR]
#   RUNS=5          runs of each figure (median, and the spread of the ratio)
#   LENGTH=180      seconds of each file; SIZE=1280x720 its picture
#   BASELINE=PATH   another quorvel binary, timed beside (--full)
#   FILES=DIR       where the files are made (kept between runs; default
#                   $TMPDIR/quorvel-big-files)
# The files are testsrc2 with temporal noise, so that they are not trivially
# compressible (H.264 about 6, HEVC about 2 Mbit/s at 720p).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
program=$build/bin/quorvel
runs=${RUNS:-5}
length=${LENGTH:-180}
size=${SIZE:-1280x720}
files=${FILES:-${TMPDIR:-/tmp}/quorvel-big-files}
[ -x "$program" ] || { echo "no $program: build the project first" >&2; exit 1; }

mkdir -p "$files"
source="testsrc2=size=$size:rate=25:duration=$length"
make() {  # NAME ENCODER-OPTIONS...
  local file=$files/$1
  shift
  [ -e "$file" ] && return
  ffmpeg -nostdin -v error -y -f lavfi -i "$source" -vf noise=alls=8:allf=t \
    -pix_fmt yuv420p "$@" "$file.part.mkv"
  mv "$file.part.mkv" "$file"
}
make "h264-$size-$length.mkv" -c:v libx264 -preset veryfast -crf 23
make "hevc-$size-$length.mkv" -c:v libx265 -preset ultrafast -crf 26 \
  -x265-params log-level=error

elapsed() {  # seconds of a command, to the millisecond
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for _ in $(seq "$runs"); do
  for file in "$files"/h264-"$size-$length".mkv "$files"/hevc-"$size-$length".mkv; do
    name=$(basename "$file")
    peer=$(elapsed ffmpeg -nostdin -v error -threads 0 -i "$file" -f null -)
    full=$(elapsed "$program" -j1 --full "$file")
    quick=$(elapsed "$program" -j1 "$file")
    base=0
    [ -n "${BASELINE:-}" ] && base=$(elapsed "$BASELINE" -j1 --full "$file")
    echo "$name $peer $full $quick $base" >>"$results"
  done
done

python3 - "$results" "$runs" <<'PYTHON'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, *times = line.split()
    rows.setdefault(name, []).append([float(t) for t in times])
print(f"median of {sys.argv[2]} runs; ratio = quorvel / ffmpeg -threads 0 "
      "(min..max over the runs)")
print(f"{'file':24} {'ffmpeg s':>9} {'full s':>8} {'ratio':>18} "
      f"{'quick s':>8} {'baseline full s':>16}")
for name, runs in rows.items():
    peer, full, quick, base = (statistics.median(r[i] for r in runs)
                               for i in range(4))
    ratios = [r[1] / r[0] for r in runs]
    spread = f"{statistics.median(ratios):.2f} ({min(ratios):.2f}..{max(ratios):.2f})"
    baseline = f"{base:16.2f}" if base > 0 else f"{'-':>16}"
    print(f"{name:24} {peer:9.2f} {full:8.2f} {spread:>18} {quick:8.2f} "
          f"{baseline}")
PYTHON
