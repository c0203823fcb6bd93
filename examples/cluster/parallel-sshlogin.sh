#!/usr/bin/env bash
# GNU parallel spreads 8 shards over the machines of a list, over ssh; then
# the reports and caches are merged here.
#
#   bash parallel-sshlogin.sh nodes.txt /mnt/archive /mnt/shared/quorvel
#       a new run, into /mnt/shared/quorvel/run-RUNID/
#   bash parallel-sshlogin.sh nodes.txt /mnt/archive /mnt/shared/quorvel \
#     RUNID 3 5
#       shards 3 and 5 of run RUNID again (their node died), then the merge
#
# nodes.txt names one machine a line, with the shards it runs at a time:
# "2/user@host". Each machine needs quorvel installed and the archive and
# the output folder mounted; the archive may be mounted at another place on
# each, when the path given is valid there. Each shard checks with
# QUORVEL_THREADS threads (default 4): a host's shards at a time times the
# threads should not pass its processors.
#
# parallel -q quotes each argument for the remote shell, so paths with
# spaces arrive whole. The run's id is in every shard's summary and in the
# folder's name: the merge refuses a report of another run. A shard that
# found damage exits 0 (--exit-zero-when-complete), so parallel counts as
# failed only the shards that did not finish; the merge's exit status is
# the verdict (0 clean, 1 damage found, 2 the shards are not one run).
set -euo pipefail
nodes=$1 archive=$2 out=$3
shards=8
threads=${QUORVEL_THREADS:-4}
if [ $# -ge 4 ]; then
  run_id=$4
  shift 4
  numbers=("$@")
else
  run_id=$(date -u +%Y%m%dT%H%M%SZ)-$$
  numbers=($(seq 1 "$shards"))
fi
run=$out/run-$run_id
mkdir -p "$run"

status=0
parallel --sshloginfile "$nodes" -q \
  quorvel -j "$threads" --isolate --shard {}/"$shards" --run-id "$run_id" \
  --exit-zero-when-complete --format jsonl -o "$run/shard-{}.jsonl" \
  --cache "$run/cache-{}.db" "$archive" ::: "${numbers[@]}" || status=$?
if [ "$status" != 0 ]; then
  echo "$status shards did not finish; run them again with:" >&2
  echo "  bash $0 $nodes $archive $out $run_id NUMBER..." >&2
fi

quorvel merge -o "$run/report.txt" --cache "$run/cache.db" \
  "$run"/shard-*.jsonl "$run"/cache-*.db
