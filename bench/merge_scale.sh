#!/usr/bin/env bash
# quorvel merge at scale: SHARDS synthetic shard reports and caches of
# RECORDS files in all (bench/merge_shards.py), merged once without and
# once with the caches; prints the time and peak resident memory of each.
#
#   bench/merge_scale.sh QUORVEL [SHARDS [RECORDS [WORK_DIR]]]
#       (defaults: 64 shards, 2000000 records, a folder under /tmp)
set -euo pipefail
quorvel=$(readlink -f "$1") shards=${2:-64} records=${3:-2000000}
work=${4:-$(mktemp -d "${TMPDIR:-/tmp}/quorvel-merge-scale.XXXXXX")}
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$work/shard-1.jsonl" ] ||
  python3 "$here/merge_shards.py" "$work" "$shards" "$records"
measure() {
  local name=$1
  shift
  rm -f "$work/merged.db"
  /usr/bin/time -f "$name: %e s, %M KB peak resident" \
    "$quorvel" merge --format jsonl -o "$work/merged.jsonl" "$@" \
    2> "$work/$name.err" || { cat "$work/$name.err"; exit 1; }
  tail -n 1 "$work/$name.err"
}
cd "$work"
measure reports shard-*.jsonl
measure reports+caches --cache "$work/merged.db" shard-*.jsonl cache-*.db
echo "$shards shards, $records records, in $work"
