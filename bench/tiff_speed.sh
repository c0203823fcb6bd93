#!/usr/bin/env bash
# Times ImageCheck's TIFF check against tiffinfo -D (which decodes every
# strip and tile) on photos of each kind: the quorvel program (-j 1) and
# tiffinfo -D over the same 50 copies of one photo, side by side, RUNS
# times (default 5), alternating; prints the median milliseconds per photo
# of each and the ratio (tiffinfo / quorvel: above 1 when quorvel is
# faster).
#
#   bench/tiff_speed.sh [BUILD_DIR]
#
# The photos (SIZE, default 2000x1500, a plasma with noise) are made afresh
# in a scratch folder: LZW and Deflate strips from ImageMagick, each also
# with the horizontal predictor, 256x256 tiles from tiffcp, and one-row
# Deflate strips. BASELINE=PATH times another build of the program beside
# them (another column, and its ratio to this one: above 1 when this one
# is faster).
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
convert "$photo" -compress lzw "$work/kinds/lzw.tif"
convert "$photo" -compress lzw -define tiff:predictor=2 \
  "$work/kinds/lzw-predictor.tif"
convert "$photo" -compress zip "$work/kinds/deflate.tif"
convert "$photo" -compress zip -define tiff:predictor=2 \
  "$work/kinds/deflate-predictor.tif"
tiffcp -c lzw -t -w 256 -l 256 "$work/kinds/lzw.tif" "$work/kinds/lzw-tiled.tif"
tiffcp -c zip -t -w 256 -l 256 "$work/kinds/lzw.tif" \
  "$work/kinds/deflate-tiled.tif"
tiffcp -c zip -r 1 "$work/kinds/lzw.tif" "$work/kinds/deflate-rows.tif"

time_kinds tif tiffinfo tiffinfo -D
