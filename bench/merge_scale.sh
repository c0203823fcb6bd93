#!/usr/bin/env bash
# quorvel merge at scale: SHARDS synthetic shard reports and caches of
# RECORDS files in all (bench/merge_shards.py), merged once without and
# once with the caches; prints the time and peak resident memory of each
# (/usr/bin/time -v) against the merge's limits, 30 s and 200 MB for 64
# shards of 2 M records (the time limit scaled by RECORDS for other sizes;
# the memory limit holds whatever the size). With BEFORE, another build of
# quorvel merges the same shards, side by side, and both merged reports
# must be the same bytes.
#
#   bench/merge_scale.sh QUORVEL [SHARDS [RECORDS [WORK_DIR [BEFORE]]]]
#       (defaults: 64 shards, 2000000 records, a folder under /tmp)
set -euo pipefail
quorvel=$(readlink -f "$1") shards=${2:-64} records=${3:-2000000}
work=${4:-$(mktemp -d "${TMPDIR:-/tmp}/quorvel-merge-scale.XXXXXX")}
before=${5:+$(readlink -f "$5")}
here=$(cd "$(dirname "$0")" && pwd)
limit_kb=$((200 * 1024))
limit_s=$(awk -v r="$records" 'BEGIN { printf "%.1f", 30 * r / 2000000 }')
[ -f "$work/shard-1.jsonl" ] ||
  python3 "$here/merge_shards.py" "$work" "$shards" "$records"

# measure PROGRAM NAME ARGS...: one merge, its report in NAME.jsonl.
measure() {
  local program=$1 name=$2
  shift 2
  rm -f "$work/$name.db"
  local cache=()
  [[ $name == *caches* ]] && cache=(--cache "$work/$name.db" cache-*.db)
  /usr/bin/time -v "$program" merge --format jsonl -o "$work/$name.jsonl" \
    "${cache[@]}" shard-*.jsonl 2> "$work/$name.err" ||
    { cat "$work/$name.err"; exit 1; }
  awk -v name="$name" -v limit_s="$limit_s" -v limit_kb="$limit_kb" '
    /Elapsed \(wall clock\)/ {
      n = split($NF, part, ":"); seconds = 0
      for (i = 1; i <= n; ++i) seconds = seconds * 60 + part[i]
    }
    /Maximum resident set size/ { kb = $NF }
    END {
      verdict = seconds <= limit_s && kb <= limit_kb ? "within" : "OVER"
      printf "%-24s %7.2f s %9.1f MB   %s the limits (%s s, %d MB)\n",
             name, seconds, kb / 1024, verdict, limit_s, limit_kb / 1024
    }' "$work/$name.err"
}
cd "$work"
for kind in reports reports+caches; do
  if [ -n "$before" ]; then
    measure "$before" "before-$kind"
  fi
  measure "$quorvel" "$kind"
  if [ -n "$before" ]; then
    cmp -s "before-$kind.jsonl" "$kind.jsonl" ||
      { echo "the merged reports of the two builds differ" >&2; exit 1; }
  fi
done
echo "$shards shards, $records records, in $work"
