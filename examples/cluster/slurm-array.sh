#!/usr/bin/env bash
# A Slurm job array that checks an archive in 16 shards, then one job that
# merges them once every shard has ended (successfully or not: the merge
# names any shard that did not finish).
#
#   bash slurm-array.sh /mnt/archive /mnt/scratch/quorvel-run
#
# The archive may be mounted at another place on each node: shards are
# decided by the path below the folder named. Reports and caches go to a
# folder every node can write; each shard has a cache of its own.
set -euo pipefail
archive=$1
out=$2
shards=16
mkdir -p "$out"

array=$(sbatch --parsable --array=1-"$shards" --job-name=quorvel \
  --cpus-per-task=8 --output="$out/shard-%a.log" \
  --wrap="quorvel -j 8 --shard auto --format jsonl \
    -o '$out/shard-'\$SLURM_ARRAY_TASK_ID'.jsonl' \
    --cache '$out/cache-'\$SLURM_ARRAY_TASK_ID'.db' '$archive'")

# afterany: the merge runs even when shards found damage (exit status 1).
sbatch --dependency=afterany:"$array" --job-name=quorvel-merge \
  --output="$out/merge.log" \
  --wrap="quorvel merge -o '$out/report.txt' --cache '$out/cache.db' \
    '$out'/shard-*.jsonl '$out'/cache-*.db"
