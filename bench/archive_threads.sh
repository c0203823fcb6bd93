#!/usr/bin/env bash
# One large archive at a time, side by side with its testers in one run:
# quorvel -j 1 (ArchiveCheck on the cores it may use), and by the file's
# kind xz -t -T0 and -T1, zstd -t, unzip -tq, 7zz t multi-threaded and with
# -mmt=1. RUNS rounds (default 3), the tools in turn within each; prints
# per file and tool the median wall time, the spread (lowest to highest)
# and the median peak RSS, and the ratio of each tester's median to ours
# (above 1: quorvel is faster).
#
#   bench/archive_threads.sh BUILD_DIR FILE...
#   BASELINE=PATH   another quorvel program timed beside this build
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: bench/archive_threads.sh BUILD_DIR FILE..." >&2; exit 2; }
ours=$1/bin/quorvel
shift
runs=${RUNS:-3}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-archive-threads.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

testers() {  # FILE: one command a line, the file last
  local file=$1
  echo "quorvel|$ours -j 1"
  [ -n "${BASELINE:-}" ] && echo "baseline|$BASELINE -j 1"
  case $file in
    *.xz | *.txz) echo "xz -t -T0|xz -t -T0"; echo "xz -t -T1|xz -t -T1" ;;
    *.zst) echo "zstd -t|zstd -tq" ;;
    *.zip) echo "unzip -tq|unzip -tq" ;;
  esac
  echo "7zz t|7zz t"
  echo "7zz t -mmt=1|7zz t -mmt=1"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "load average $(cut -d' ' -f1-3 /proc/loadavg), $runs rounds"
printf '%-28s %-16s %9s %19s %9s %7s\n' file tool "median s" "spread s" "peak MB" ratio
for file in "$@"; do
  declare -A seconds=() peaks=()
  mapfile -t tools < <(testers "$file")
  for _ in $(seq "$runs"); do
    for line in "${tools[@]}"; do
      name=${line%%|*}
      command=${line#*|}
      start=$(date +%s%N)
      # shellcheck disable=SC2086
      /usr/bin/time -o "$scratch/time" -f %M $command "$file" > /dev/null 2>&1 || true
      end=$(date +%s%N)
      seconds[$name]+="$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')"$'\n'
      peaks[$name]+="$(tail -n 1 "$scratch/time")"$'\n'
    done
  done
  ours_median=$(grep . <<<"${seconds[quorvel]}" | median)
  for line in "${tools[@]}"; do
    name=${line%%|*}
    values=$(grep . <<<"${seconds[$name]}" | sort -g)
    m=$(median <<<"$values")
    printf '%-28s %-16s %9.2f %9.2f to %-7.2f %9.0f %7.2f\n' "$(basename "$file")" \
      "$name" "$m" "$(head -n 1 <<<"$values")" "$(tail -n 1 <<<"$values")" \
      "$(grep . <<<"${peaks[$name]}" | median | awk '{ print $1 / 1024 }')" \
      "$(awk -v t="$m" -v o="$ours_median" 'BEGIN { print (o > 0 ? t / o : 0) }')"
  done
  unset seconds peaks
done
