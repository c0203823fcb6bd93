#!/usr/bin/env bash
# Shards run for real by a cluster engine, then merged: the verdicts and the
# summary must be those of one run over all the files.
#
# Usage: cluster_engines.sh parallel|slurm QUORVEL MODULE_DIR MODULE_SUFFIX
#   parallel  GNU parallel runs four shards side by side, once with
#             --shard {}/4 and once with --shard auto (PARALLEL_SEQ)
#   slurm     a one-node Slurm cluster of its own (munged, slurmctld and
#             slurmd started here, on scratch files and free ports) runs
#             an array job of four tasks with --shard auto; then one with
#             --shard-count 4 --exit-zero-when-complete, whose tasks must
#             end COMPLETED though they found damage, its shard 3 run
#             again alone (--array=3) under the run's id, and shard 2 run
#             again without it, which the merge must refuse
# MODULE_DIR holds the scripted fixture modules. Exits 77 (skipped) when
# the engine is missing or cannot start here, saying why.
set -euo pipefail

engine=$1 quorvel=$2 modules=$3 suffix=$4
skip() {
  echo "SKIPPED: $*"
  exit 77
}

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-cluster.XXXXXX")
chmod 0755 "$work"
daemons=()
cleanup() {
  local pid
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${daemons[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Sixty files of five kinds in nested folders, names with spaces among them.
tree=$work/archive
kinds=(good bad warn skip unk)
for i in $(seq 0 59); do
  folder=$tree/disc$((i % 4))/$([ $((i % 3)) = 0 ] && echo "side a" || echo b)
  mkdir -p "$folder"
  echo "data $i" > "$folder/track $i.${kinds[i % 5]}"
done
: > "$tree/empty.good"

config=$work/quorvel.ini
cat > "$config" <<EOF
[Quorvel]
ModPath=$modules
IgnoreExt=*.skip
DumpSuccessful=y
[Quorvel.Modules]
Alpha$suffix=*.good
beta$suffix=*.bad
Delta$suffix=*.warn
[Quorvel.Report]
Format.File.Header=%F: ok (%T)
Format.File.ErrorHeader=%F: errors (%T)
Format.File.Error=error: %x
Format.File.Warning=warning: %x
[beta]
TestActions=error:damaged
TestResult=1
[Delta]
TestActions=warning:odd
TestResult=1
EOF

unset SLURM_ARRAY_TASK_ID SLURM_ARRAY_TASK_MIN SLURM_ARRAY_TASK_MAX \
  SLURM_ARRAY_TASK_COUNT SLURM_ARRAY_JOB_ID JOB_COMPLETION_INDEX PARALLEL_SEQ \
  QUORVEL_RUN_ID

status=0
"$quorvel" -c "$config" --format jsonl -j 2 "$tree" > "$work/whole.jsonl" ||
  status=$?
whole_status=$status
files=$(grep -vc '^{"summary"' "$work/whole.jsonl")

# The recipes of examples/cluster as a user runs them: "quorvel" on the
# PATH (here with the fixture configuration), an archive and an output
# folder whose paths hold spaces.
recipes=$(cd "$(dirname "$0")/../../examples/cluster" && pwd)
mkdir "$work/bin"
cat > "$work/bin/quorvel" <<EOF
#!/bin/sh
if [ "\$1" = merge ]; then shift; exec "$quorvel" merge -c "$config" "\$@"; fi
exec "$quorvel" -c "$config" "\$@"
EOF
chmod +x "$work/bin/quorvel"
spaced_tree="$work/the archive"
cp -r "$tree" "$spaced_tree"
# With a cache, as the recipes keep one: nothing skipped on a first run.
"$quorvel" -c "$config" -j 2 --cache "$work/whole.db" "$spaced_tree" \
  > "$work/whole.txt" 2> /dev/null || true

failures=0
# recipe_report NAME REPORT [LOG]: the recipe's merged text report against
# the whole run's; on a failure the recipe's own output (LOG) is shown.
recipe_report() {
  if [ ! -f "$2" ] || ! diff "$work/whole.txt" "$2" > "$work/$1.diff"; then
    echo "FAIL $1: the recipe's report $2 is not the whole run's"
    head -n 20 "$work/$1.diff" 2> /dev/null || true
    [ -z "${3-}" ] || head -n 40 "$3"
    failures=$((failures + 1))
  else
    echo "ok $1: $2 is the whole run's report"
  fi
}

# merge_and_compare NAME REPORT...: the merged report against the whole run.
merge_and_compare() {
  local name=$1 status=0
  shift
  "$quorvel" merge --format jsonl "$@" > "$work/$name.jsonl" \
    2> "$work/$name.err" || status=$?
  if [ "$status" != "$whole_status" ]; then
    echo "FAIL $name: merge exited $status, the whole run $whole_status"
    cat "$work/$name.err"
    failures=$((failures + 1))
    return
  fi
  # The very bytes of one run: the files in order, then its summary.
  if ! diff "$work/whole.jsonl" "$work/$name.jsonl"; then
    echo "FAIL $name: the merged report differs from the whole run's"
    failures=$((failures + 1))
    return
  fi
  echo "ok $name: $files files, exit status $status"
}

run_parallel() {
  command -v parallel > /dev/null || skip "GNU parallel is not installed"
  # Each shard exits 1 for the damaged files it found; parallel then
  # counts failed jobs, which the merge judges instead.
  parallel -j4 "$quorvel" -c "$config" --format jsonl \
    -o "$work/numbered-{}.jsonl" --shard {}/4 "$tree" ::: 1 2 3 4 || true
  merge_and_compare parallel-numbered "$work"/numbered-*.jsonl
  parallel -j4 "$quorvel" -c "$config" --format jsonl \
    -o "$work/auto-{}.jsonl" --shard auto --shard-count 4 "$tree" \
    ::: a b c d || true
  merge_and_compare parallel-auto "$work"/auto-*.jsonl

  # parallel-sshlogin.sh over "ssh" to a host whose shell splits the
  # command line again, as sshd's does. sshd also sets SHELL to the login
  # shell, which parallel's remote wrapper runs the job with: a CI runner
  # may start us without it.
  cat > "$work/ssh" <<'EOF'
#!/usr/bin/env bash
while [ $# -gt 1 ]; do case $1 in -*) shift ;; *) break ;; esac; done
shift
[ "${1-}" != -- ] || shift
SHELL=$(getent passwd "$(id -u)" | cut -d: -f7)
export SHELL=${SHELL:-/bin/sh}
exec bash -c "$*"
EOF
  chmod +x "$work/ssh"
  echo "2/node-a" > "$work/nodes.txt"
  local out="$work/parallel out" run
  PATH=$work/bin:$PATH PARALLEL_SSH=$work/ssh QUORVEL_THREADS=1 \
    bash "$recipes/parallel-sshlogin.sh" "$work/nodes.txt" "$spaced_tree" \
    "$out" > "$work/recipe-parallel.out" 2>&1 || true
  run=$(ls -d "$out"/run-* | head -n 1)
  recipe_report parallel-recipe "$run/report.txt" "$work/recipe-parallel.out"
  # Shard 3 again, as after a dead node: it keeps its number and the run.
  rm -f "$run/shard-3.jsonl" "$run/cache-3.db" "$run/report.txt"
  PATH=$work/bin:$PATH PARALLEL_SSH=$work/ssh QUORVEL_THREADS=1 \
    bash "$recipes/parallel-sshlogin.sh" "$work/nodes.txt" "$spaced_tree" \
    "$out" "${run##*/run-}" 3 > "$work/recipe-rerun.out" 2>&1 || true
  recipe_report parallel-recipe-rerun "$run/report.txt" \
    "$work/recipe-rerun.out"
}

# A TCP port on the loopback that nothing listens on.
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null; then
      echo "$port"
      return
    fi
  done
  skip "no free port found for Slurm"
}

# wait_for SECONDS COMMAND...: true once COMMAND succeeds.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" > /dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

run_slurm() {
  local tool
  for tool in munged mungekey slurmctld slurmd sbatch squeue sinfo; do
    command -v "$tool" > /dev/null ||
      skip "$tool is not installed (Debian packages slurm-wlm and munge)"
  done
  local state=$work/slurm host user
  host=$(hostname -s)
  user=$(id -un)
  mkdir -p "$state/munge" "$state/save" "$state/spool"
  chmod 0755 "$state" "$state/munge"  # munged refuses anything else

  mungekey -c -k "$state/munge.key" > /dev/null 2>&1 ||
    skip "mungekey cannot make a key"
  chmod 0600 "$state/munge.key"
  munged -F --key-file="$state/munge.key" \
    --socket="$state/munge/socket" --pid-file="$state/munged.pid" \
    --seed-file="$state/munge.seed" --log-file="$state/munged.log" \
    > "$state/munged.out" 2>&1 &
  daemons+=($!)
  wait_for 10 test -S "$state/munge/socket" ||
    skip "munged did not start: $(tail -n 3 "$state/munged.out")"

  local controller_port node_port
  controller_port=$(free_port)
  node_port=$(free_port)
  export SLURM_CONF=$state/slurm.conf
  cat > "$SLURM_CONF" <<EOF
ClusterName=quorvel-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$controller_port
SlurmdPort=$node_port
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
AuthInfo=socket=$state/munge/socket
CredType=cred/munge
MpiDefault=none
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
ReturnToService=2
MailProg=/bin/true
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
StateSaveLocation=$state/save
SlurmdSpoolDir=$state/spool
SlurmctldPidFile=$state/slurmctld.pid
SlurmdPidFile=$state/slurmd.pid
SlurmctldLogFile=$state/slurmctld.log
SlurmdLogFile=$state/slurmd.log
NodeName=$host NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN
PartitionName=quorvel Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
  slurmctld -D -f "$SLURM_CONF" > "$state/slurmctld.out" 2>&1 &
  daemons+=($!)
  slurmd -D -f "$SLURM_CONF" -N "$host" > "$state/slurmd.out" 2>&1 &
  daemons+=($!)
  node_idle() { sinfo -h -N -o %t | grep -qx idle; }
  wait_for 20 node_idle ||
    skip "Slurm did not start: $(tail -n 3 "$state/slurmctld.log" \
      "$state/slurmd.log" 2> /dev/null)"

  cat > "$work/task.sh" <<EOF
#!/usr/bin/env bash
exec "$quorvel" -c "$config" --format jsonl \
  -o "$work/slurm-\$SLURM_ARRAY_TASK_ID.jsonl" --shard auto "$tree"
EOF
  chmod +x "$work/task.sh"
  sbatch --array=1-4 --output="$work/task-%a.out" --chdir="$work" \
    "$work/task.sh" > "$work/sbatch.out" 2>&1 || {
    echo "FAIL slurm: the cluster is up, but sbatch failed:"
    cat "$work/sbatch.out"
    failures=$((failures + 1))
    return
  }
  # The tasks are done when the queue is empty, not when their files exist.
  queue_empty() { [ -z "$(squeue -h)" ]; }
  if ! wait_for 60 queue_empty; then
    echo "FAIL slurm: the array job did not finish"
    squeue
    failures=$((failures + 1))
    return
  fi
  merge_and_compare slurm-array "$work"/slurm-*.jsonl

  # slurm-array.sh, a new run, then shards 3 and 5 of it again.
  local out="$work/slurm out" run
  PATH=$work/bin:$PATH QUORVEL_THREADS=1 \
    bash "$recipes/slurm-array.sh" "$spaced_tree" "$out" \
    > "$work/recipe-slurm.out" 2>&1 || cat "$work/recipe-slurm.out"
  wait_for 90 queue_empty || true
  run=$(ls -d "$out"/run-* | head -n 1)
  recipe_report slurm-recipe "$run/report.txt"
  rm "$run"/shard-[35].jsonl "$run"/cache-[35].db "$run/report.txt"
  PATH=$work/bin:$PATH QUORVEL_THREADS=1 \
    bash "$recipes/slurm-array.sh" "$spaced_tree" "$out" "${run##*/run-}" 3,5 \
    > "$work/recipe-slurm-rerun.out" 2>&1 || cat "$work/recipe-slurm-rerun.out"
  wait_for 60 queue_empty || true
  recipe_report slurm-recipe-rerun "$run/report.txt"
  if [ "$(ls "$out" | grep -c '^run-')" != 1 ]; then
    echo "FAIL slurm-recipe-rerun: the re-run made a run folder of its own"
    failures=$((failures + 1))
  fi

  # The recipe's way: task ids are the shards' numbers, a shard that found
  # damage has completed, and a re-run keeps the run's id and its number.
  mkdir "$work/run"
  cat > "$work/shard.sh" <<EOF
#!/usr/bin/env bash
exec "$quorvel" -c "$config" --format jsonl \
  -o "$work/run/shard-\$SLURM_ARRAY_TASK_ID-of-4.jsonl" --shard auto \
  --shard-count 4 --exit-zero-when-complete "$tree"
EOF
  chmod +x "$work/shard.sh"
  # submit ARRAY: the array job's id, once its tasks have left the queue.
  submit() {
    local job
    job=$(sbatch --parsable --array="$1" --output="$work/shard-%a.out" \
      --chdir="$work" "$work/shard.sh") || return 1
    wait_for 60 queue_empty || return 1
    echo "${job%%;*}"
  }
  # states JOB: "TASK STATE" for each task of the array job, as Slurm
  # keeps them for a while after they end.
  states() {
    scontrol -o show job "$1" | sed -n \
      's/.*ArrayTaskId=\([0-9]*\) .*JobState=\([A-Z_]*\) .*/\1 \2/p' |
      sort -n | tr '\n' ' '
  }
  local run_job
  if ! run_job=$(submit 1-4); then
    echo "FAIL slurm: the array job with --shard-count did not run"
    failures=$((failures + 1))
    return
  fi
  local found
  found=$(states "$run_job")
  if [ "$found" != "1 COMPLETED 2 COMPLETED 3 COMPLETED 4 COMPLETED " ]; then
    echo "FAIL slurm: shards that finished are not all COMPLETED: $found"
    failures=$((failures + 1))
  else
    echo "ok slurm-states: $found"
  fi
  merge_and_compare slurm-count "$work"/run/shard-*.jsonl

  rm "$work/run/shard-3-of-4.jsonl"
  if ! QUORVEL_RUN_ID=$run_job submit 3 > /dev/null; then
    echo "FAIL slurm: the re-run of shard 3 did not run"
    failures=$((failures + 1))
    return
  fi
  if ! grep -q '"shard":"3/4"' "$work/run/shard-3-of-4.jsonl"; then
    echo "FAIL slurm: --array=3 --shard-count 4 did not run shard 3/4:"
    tail -n 1 "$work/run/shard-3-of-4.jsonl" "$work/shard-3.out"
    failures=$((failures + 1))
  fi
  merge_and_compare slurm-rerun "$work"/run/shard-*.jsonl

  # Shard 2 again, but as a run of its own: its report is no longer of the
  # run whose other shards lie beside it.
  submit 2 > /dev/null
  local status=0
  "$quorvel" merge --format jsonl "$work"/run/shard-*.jsonl \
    > /dev/null 2> "$work/mixed.err" || status=$?
  if [ "$status" != 2 ] ||
    ! grep -q "shards of different runs.*run $run_job" "$work/mixed.err"; then
    echo "FAIL slurm: a merge of two runs' shards exited $status:"
    cat "$work/mixed.err"
    failures=$((failures + 1))
  else
    echo "ok slurm-mixed: refused, exit status 2"
  fi
}

case "$engine" in
  parallel) run_parallel ;;
  slurm) run_slurm ;;
  *) echo "usage: $0 parallel|slurm QUORVEL MODULE_DIR MODULE_SUFFIX" >&2
     exit 2 ;;
esac
((failures == 0))
