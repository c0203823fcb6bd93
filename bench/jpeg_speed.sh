#!/usr/bin/env bash
# Times ImageCheck's JPEG check against jpeginfo -c on photos of each kind:
# the quorvel program (-j 1) and jpeginfo -c over the same 50 copies of one
# photo, side by side, RUNS times (default 5), alternating; prints the
# median milliseconds per photo of each and the ratio (jpeginfo / quorvel:
# above 1 when quorvel is faster).
#
#   bench/jpeg_speed.sh [BUILD_DIR]
#
# The photos (SIZE, default 2000x1500, a plasma with noise) are made afresh
# in a scratch folder: cjpeg baseline 4:2:0, 4:4:4, with a restart marker
# every block row, and progressive; ImageMagick baseline and progressive;
# ffmpeg. BASELINE=PATH times another build of the program beside them
# (another column, and its ratio to this one: above 1 when this one is
# faster).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
quorvel="$build/bin/quorvel"
[ -x "$quorvel" ] || { echo "no $quorvel: build the project first" >&2; exit 1; }
runs=${RUNS:-5}
copies=50
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source bench/photo_speed_loop.sh
photo="$work/photo.ppm"
make_photo "$photo"
mkdir -p "$work/kinds"
cjpeg -quality 90 -outfile "$work/kinds/cjpeg-420.jpg" "$photo"
cjpeg -quality 90 -sample 1x1 -outfile "$work/kinds/cjpeg-444.jpg" "$photo"
cjpeg -quality 90 -restart 1 -outfile "$work/kinds/cjpeg-restart.jpg" "$photo"
cjpeg -quality 90 -progressive -outfile "$work/kinds/cjpeg-progressive.jpg" \
  "$photo"
convert "$photo" -quality 92 "$work/kinds/magick-420.jpg"
convert "$photo" -quality 92 -interlace JPEG \
  "$work/kinds/magick-progressive.jpg"
ffmpeg -loglevel error -y -i "$photo" -q:v 3 "$work/kinds/ffmpeg.jpg"

time_kinds jpg jpeginfo jpeginfo -c
