#!/usr/bin/env bash
# GNU parallel spreads 8 shards over the machines of a list, 4 at a time
# each, over ssh; then the reports and caches are merged here.
#
#   bash parallel-sshlogin.sh nodes.txt /mnt/archive /mnt/shared/quorvel-run
#
# nodes.txt names one machine a line (user@host, or "4/host" for its number
# of jobs). Each machine needs quorvel installed and the archive and the
# output folder mounted; the archive may be mounted at another place on
# each, when the path given is valid there.
set -euo pipefail
nodes=$1
archive=$2
out=$3
shards=8
mkdir -p "$out"

# Without --halt, every shard runs even when some found damage (exit 1).
parallel --sshloginfile "$nodes" -j 4 \
  quorvel --shard {}/"$shards" --format jsonl \
    -o "$out"/shard-{}.jsonl --cache "$out"/cache-{}.db "$archive" \
  ::: $(seq 1 "$shards") || true

quorvel merge -o "$out/report.txt" --cache "$out/cache.db" \
  "$out"/shard-*.jsonl "$out"/cache-*.db
