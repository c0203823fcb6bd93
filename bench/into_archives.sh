#!/usr/bin/env bash
# --into-archives of this build against another one, on a ZIP of 200 MP3s
# (20 s each, 128 kb/s, made with ffmpeg and LAME), side by side in one run.
#
#   bench/into_archives.sh BUILD_DIR BASELINE_BUILD_DIR
#   RUNS=7      runs of each program, taken in turn (medians reported)
#
# Each build runs with its own modules: ArchiveCheck on *.zip, MediaCheck on
# *.mp3. A second set of runs ignores *.mp3, so that what is left is
# reading the archive and handing its members over. Printed: the median
# wall seconds and peak memory of each, and ours over the baseline's time.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# = 2 ] || { echo "usage: bench/into_archives.sh BUILD_DIR BASELINE_BUILD_DIR" >&2; exit 2; }
runs=${RUNS:-7}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-into-archives.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir "$work/mp3"
for i in $(seq 1 200); do
  ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=$((200 + i * 7)):duration=20" \
    -ac 2 -ar 44100 -c:a libmp3lame -b:a 128k "$work/mp3/track$(printf %03d "$i").mp3"
done
(cd "$work" && zip -q -X -9 songs200.zip mp3/*.mp3)

configure() {  # BUILD_DIR FILE [IGNORED]
  printf '[Quorvel]\nModPath=%s/lib/quorvel/modules\nIgnoreExt=%s\n[Quorvel.Modules]\nArchiveCheck.so = *.zip\nMediaCheck.so = *.mp3\n' \
    "$(cd "$1" && pwd)" "${3:-}" >"$2"
}
# One sample of BUILD_DIR CONFIG: "seconds cpu_seconds peak_kb".
sample() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -o "$work/time" -f "%U %S %M" "$1/bin/quorvel" -c "$2" \
    --into-archives "$work/songs200.zip" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  awk -v ns="$((end - start))" '{ printf "%.3f %.3f %d\n", ns / 1e9, $1 + $2, $3 }' \
    "$work/time"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-22s %10s %10s %10s %10s %6s\n' "" "ours s" "base s" "ours MiB" "base MiB" ratio
for ignored in "" "*.mp3"; do
  configure "$1" "$work/ours.ini" "$ignored"
  configure "$2" "$work/baseline.ini" "$ignored"
  : >"$work/ours"
  : >"$work/baseline"
  sample "$1" "$work/ours.ini" >/dev/null  # warm the page cache
  for _ in $(seq "$runs"); do
    sample "$1" "$work/ours.ini" >>"$work/ours"
    sample "$2" "$work/baseline.ini" >>"$work/baseline"
  done
  ours=$(cut -d' ' -f1 "$work/ours" | median)
  base=$(cut -d' ' -f1 "$work/baseline" | median)
  awk -v l="ignored: ${ignored:-nothing}" -v o="$ours" -v b="$base" \
    -v om="$(cut -d' ' -f3 "$work/ours" | median)" \
    -v bm="$(cut -d' ' -f3 "$work/baseline" | median)" 'BEGIN {
      printf "%-22s %10.3f %10.3f %10.1f %10.1f %6.2f\n", l, o, b, om / 1024,
        bm / 1024, o / b }'
done
