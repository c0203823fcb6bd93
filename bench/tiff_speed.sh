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
size=${SIZE:-2000x1500}
runs=${RUNS:-5}
copies=50
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

photo="$work/photo.ppm"
convert -size "$size" -seed 3 plasma:'#204080-#e0c060' \
  \( -size "$size" xc: -seed 5 +noise Gaussian -channel G -separate \) \
  -compose blend -define compose:args=8 -composite -depth 8 "$photo"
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

# milliseconds COMMAND...: wall-clock milliseconds per photo.
milliseconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / 1000000 / $copies" | bc
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

baseline=${BASELINE:-}
printf '%-20s %10s %14s %8s' kind "quorvel ms" "tiffinfo ms" ratio
[ -z "$baseline" ] || printf ' %12s %8s' "baseline ms" ratio
echo
for kind_file in "$work"/kinds/*.tif; do
  kind=$(basename "$kind_file" .tif)
  dir="$work/$kind"
  mkdir -p "$dir"
  for i in $(seq -w 1 "$copies"); do cp "$kind_file" "$dir/$i.tif"; done
  files=("$dir"/*.tif)
  ours=() theirs=() before=()
  for _ in $(seq "$runs"); do
    ours+=("$(milliseconds "$quorvel" -j 1 "${files[@]}")")
    theirs+=("$(milliseconds tiffinfo -D "${files[@]}")")
    [ -z "$baseline" ] ||
      before+=("$(milliseconds "$baseline" -j 1 "${files[@]}")")
  done
  q=$(printf '%s\n' "${ours[@]}" | median)
  t=$(printf '%s\n' "${theirs[@]}" | median)
  printf '%-20s %10.2f %14.2f %7.2fx' "$kind" "$q" "$t" \
    "$(echo "scale=3; $t / $q" | bc)"
  if [ -n "$baseline" ]; then
    b=$(printf '%s\n' "${before[@]}" | median)
    printf ' %12.2f %7.2fx' "$b" "$(echo "scale=3; $b / $q" | bc)"
  fi
  echo
  rm -rf "$dir"
done
