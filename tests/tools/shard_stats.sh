#!/usr/bin/env bash
# A shard touches its own files only: `--shard 1/8` over 800 files in 10
# folders must stat (by path) the files of its share and no others, found
# with strace. Exits 77 (skipped) without strace or where it cannot trace.
#
# Usage: shard_stats.sh QUORVEL MODULE_DIR MODULE_SUFFIX
set -euo pipefail
quorvel=$1 modules=$2 suffix=$3
command -v strace > /dev/null || {
  echo "SKIPPED: strace is not installed"
  exit 77
}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-shard-stats.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/archive
for d in $(seq 0 9); do
  mkdir -p "$tree/disc $d"
  for i in $(seq 0 79); do echo "data $d $i" > "$tree/disc $d/track $i.good"; done
done
cat > "$work/quorvel.ini" <<INI
[Quorvel]
ModPath=$modules
[Quorvel.Modules]
Alpha$suffix=*.good
INI
strace -f -qq -e trace=stat,lstat,newfstatat,statx -o "$work/trace" \
  "$quorvel" -c "$work/quorvel.ini" -j 2 --format jsonl --shard 1/8 "$tree" \
  > "$work/shard.jsonl" 2> /dev/null || true
if ! grep -q '"summary"' "$work/shard.jsonl"; then
  if grep -q 'PTRACE\|ptrace' "$work/trace" 2> /dev/null ||
    [ ! -s "$work/trace" ]; then
    echo "SKIPPED: strace cannot trace here"
    exit 77
  fi
  echo "FAIL: the shard did not finish"
  exit 1
fi
share=$(grep -c '"index"' "$work/shard.jsonl")
# The files whose path some stat call named, each once.
touched=$(grep -o 'archive/disc [0-9]/track [0-9]*\.good' "$work/trace" |
  sort -u | wc -l)
others=$(grep -o 'archive/disc [0-9]/track [0-9]*\.good' "$work/trace" |
  sort -u | grep -vcFf <(grep -o 'archive/disc [0-9]/track [0-9]*\.good' \
    "$work/shard.jsonl" | sort -u) || true)
echo "shard 1/8: $share of 800 files; stat calls named $touched files," \
  "$others of other shards"
[ "$share" -gt 50 ] && [ "$share" -lt 150 ] || {
  echo "FAIL: a share of $share files is not about an eighth"
  exit 1
}
[ "$others" = 0 ] || {
  echo "FAIL: the shard stat'd $others files of other shards"
  exit 1
}
