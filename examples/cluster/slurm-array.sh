#!/usr/bin/env bash
# A Slurm job array that checks an archive in 16 shards, then one job that
# merges them once every shard has ended (successfully or not: the merge
# names any shard that did not finish).
#
#   bash slurm-array.sh /mnt/archive /mnt/scratch/quorvel
#       a new run, into /mnt/scratch/quorvel/run-JOBID/
#   bash slurm-array.sh /mnt/archive /mnt/scratch/quorvel JOBID 3,5
#       shards 3 and 5 of run JOBID again (they failed, or their node
#       died), then the merge of the run again
#
# The archive may be mounted at another place on each node: shards are
# decided by the path below the folder named. Reports and caches go to a
# folder every node can write, one folder per run, so that no report of an
# earlier run lies among them; each shard has a cache of its own. Paths may
# hold spaces: they reach the jobs as arguments, never through a shell
# string.
#
# The task ids are the shards' numbers (--shard-count), so a re-run keeps
# them, and the run's id (QUORVEL_RUN_ID, else the array's job id) is in
# every shard's summary: the merge refuses a report of another run. A shard
# that found damage exits 0 (--exit-zero-when-complete), so FAILED in sacct
# means a shard that did not finish; the verdict is the merge's exit status
# (0 clean, 1 damage found, 2 the shards are not one complete run).
set -euo pipefail
shards=16
threads=${QUORVEL_THREADS:-8}  # processors per shard

case "${1-}" in
  --shard)  # one task of the array, run by Slurm
    archive=$2 out=$3
    run=$out/run-${QUORVEL_RUN_ID:=$SLURM_ARRAY_JOB_ID}
    export QUORVEL_RUN_ID
    mkdir -p "$run"
    exec quorvel -j "${SLURM_CPUS_PER_TASK:-$threads}" --isolate \
      --shard auto --shard-count "$shards" --exit-zero-when-complete \
      --format jsonl -o "$run/shard-$SLURM_ARRAY_TASK_ID.jsonl" \
      --cache "$run/cache-$SLURM_ARRAY_TASK_ID.db" "$archive"
    ;;
  --merge)  # the merge job, run by Slurm
    run=$2
    exec quorvel merge -o "$run/report.txt" --cache "$run/cache.db" \
      "$run"/shard-*.jsonl "$run"/cache-*.db
    ;;
esac

archive=$1 out=$2 run_id=${3-} ids=${4:-1-$shards}
mkdir -p "$out"
script=$(readlink -f "$0")
if [ -n "$run_id" ]; then export QUORVEL_RUN_ID=$run_id; fi
array=$(sbatch --parsable --array="$ids" --job-name=quorvel \
  --cpus-per-task="$threads" --output="$out/shard-%A-%a.log" \
  "$script" --shard "$archive" "$out")
array=${array%%;*}
run_id=${run_id:-$array}

# afterany: the merge runs whatever the shards' ends.
sbatch --parsable --dependency=afterany:"$array" --job-name=quorvel-merge \
  --output="$out/merge-$run_id.log" "$script" --merge "$out/run-$run_id"
echo "run $run_id: $out/run-$run_id/report.txt once job $array has ended"
