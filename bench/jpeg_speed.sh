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
cjpeg -quality 90 -outfile "$work/kinds/cjpeg-420.jpg" "$photo"
cjpeg -quality 90 -sample 1x1 -outfile "$work/kinds/cjpeg-444.jpg" "$photo"
cjpeg -quality 90 -restart 1 -outfile "$work/kinds/cjpeg-restart.jpg" "$photo"
cjpeg -quality 90 -progressive -outfile "$work/kinds/cjpeg-progressive.jpg" \
  "$photo"
convert "$photo" -quality 92 "$work/kinds/magick-420.jpg"
convert "$photo" -quality 92 -interlace JPEG \
  "$work/kinds/magick-progressive.jpg"
ffmpeg -loglevel error -y -i "$photo" -q:v 3 "$work/kinds/ffmpeg.jpg"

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
printf '%-20s %10s %14s %8s' kind "quorvel ms" "jpeginfo ms" ratio
[ -z "$baseline" ] || printf ' %12s %8s' "baseline ms" ratio
echo
for kind_file in "$work"/kinds/*.jpg; do
  kind=$(basename "$kind_file" .jpg)
  dir="$work/$kind"
  mkdir -p "$dir"
  for i in $(seq -w 1 "$copies"); do cp "$kind_file" "$dir/$i.jpg"; done
  files=("$dir"/*.jpg)
  ours=() theirs=() before=()
  for _ in $(seq "$runs"); do
    ours+=("$(milliseconds "$quorvel" -j 1 "${files[@]}")")
    theirs+=("$(milliseconds jpeginfo -c "${files[@]}")")
    [ -z "$baseline" ] ||
      before+=("$(milliseconds "$baseline" -j 1 "${files[@]}")")
  done
  q=$(printf '%s\n' "${ours[@]}" | median)
  j=$(printf '%s\n' "${theirs[@]}" | median)
  printf '%-20s %10.2f %14.2f %7.2fx' "$kind" "$q" "$j" \
    "$(echo "scale=3; $j / $q" | bc)"
  if [ -n "$baseline" ]; then
    b=$(printf '%s\n' "${before[@]}" | median)
    printf ' %12.2f %7.2fx' "$b" "$(echo "scale=3; $b / $q" | bc)"
  fi
  echo
  rm -rf "$dir"
done
