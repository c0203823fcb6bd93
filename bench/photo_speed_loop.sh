# The timing loop of the image speed benchmarks (jpeg_speed.sh,
# tiff_speed.sh), sourced by them. A script sets quorvel (the program),
# runs, copies, work (a scratch folder) and BASELINE, calls make_photo for
# the photo every kind is made from, writes one file per kind into
# $work/kinds, and then time_kinds EXT PEER COMMAND...: the program (-j 1)
# and COMMAND over the same copies of each kind, side by side, runs times,
# alternating; one line per kind with the median milliseconds per photo of
# each and the ratio (PEER / quorvel: above 1 when quorvel is faster), and
# with BASELINE another build's column and its ratio to this one.

# make_photo FILE: a plasma with noise of SIZE (default 2000x1500), as PPM.
make_photo() {
  local size=${SIZE:-2000x1500}
  convert -size "$size" -seed 3 plasma:'#204080-#e0c060' \
    \( -size "$size" xc: -seed 5 +noise Gaussian -channel G -separate \) \
    -compose blend -define compose:args=8 -composite -depth 8 "$1"
}

# milliseconds COMMAND...: wall-clock milliseconds per photo.
milliseconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / 1000000 / $copies" | bc
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

time_kinds() {
  local ext=$1 peer=$2
  shift 2
  local baseline=${BASELINE:-}
  printf '%-20s %10s %14s %8s' kind "quorvel ms" "$peer ms" ratio
  [ -z "$baseline" ] || printf ' %12s %8s' "baseline ms" ratio
  echo
  local kind_file kind dir i q p b
  for kind_file in "$work"/kinds/*."$ext"; do
    kind=$(basename "$kind_file" ."$ext")
    dir="$work/$kind"
    mkdir -p "$dir"
    for i in $(seq -w 1 "$copies"); do cp "$kind_file" "$dir/$i.$ext"; done
    local files=("$dir"/*."$ext")
    local ours=() theirs=() before=()
    for _ in $(seq "$runs"); do
      ours+=("$(milliseconds "$quorvel" -j 1 "${files[@]}")")
      theirs+=("$(milliseconds "$@" "${files[@]}")")
      [ -z "$baseline" ] ||
        before+=("$(milliseconds "$baseline" -j 1 "${files[@]}")")
    done
    q=$(printf '%s\n' "${ours[@]}" | median)
    p=$(printf '%s\n' "${theirs[@]}" | median)
    printf '%-20s %10.2f %14.2f %7.2fx' "$kind" "$q" "$p" \
      "$(echo "scale=3; $p / $q" | bc)"
    if [ -n "$baseline" ]; then
      b=$(printf '%s\n' "${before[@]}" | median)
      printf ' %12.2f %7.2fx' "$b" "$(echo "scale=3; $b / $q" | bc)"
    fi
    echo
    rm -rf "$dir"
  done
}
