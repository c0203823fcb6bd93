#!/usr/bin/env bash
# The detection table on a video collection: makes it with
# scripts/make-video-collection.sh (or takes COLLECTION when given), then
# runs quorvel in quick mode and in full mode (full once per MediaCheck
# DecodeThreads value of THREADS, default "1 8"), and
# "ffmpeg -v error -i F -f null -" with its own threads and with -threads 1,
# over every file, side by side in one run.
#
#   bench/video_collection.sh [BUILD_DIR] [COLLECTION] [THREADS]
#
# An intact file is "clean" for a tool when it reports nothing (quorvel: no
# error and no warning; ffmpeg: no output and exit 0); a damaged copy is
# "caught" when the tool reports an error (quorvel) or anything at all
# (ffmpeg). Prints one row per file (E error, W warnings only, F test
# failed, ok), the false alarms and misses per tool, the damaged copies
# ffmpeg catches and quorvel's full mode does not (and the reverse), and
# every file whose full-mode verdict, or report, differs between thread
# counts.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
collection=${2:-}
threads=${3:-1 8}
quorvel="$build/bin/quorvel"
config="$build/share/quorvel/quorvel.ini"
[ -x "$quorvel" ] || { echo "no $quorvel: build the project first" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ -z "$collection" ]; then
  collection=$scratch/collection
  bash scripts/make-video-collection.sh "$collection" >/dev/null
fi
# settings [N]: the build's configuration (with DecodeThreads = N for
# MediaCheck when given), its module folder made absolute.
settings() {
  local modules
  modules=$(cd "$(dirname "$config")" &&
    cd "$(sed -n 's/^ModPath *= *//p' "$(basename "$config")")" && pwd)
  awk -v threads="${1:-}" -v modules="$modules" '
    /^ModPath *=/ { print "ModPath = " modules; next }
    /^DecodeThreads *=/ && threads != "" { next }
    { print }
    /^\[MediaCheck\]/ && threads != "" { print "DecodeThreads = " threads }
  ' "$config"
}

tools=(quick)
settings >"$scratch/quick.ini"
"$quorvel" -c "$scratch/quick.ini" -j6 --format jsonl "$collection" \
  >"$scratch/quick.jsonl" || true
for n in $threads; do
  settings "$n" >"$scratch/threads$n.ini"
  "$quorvel" -c "$scratch/threads$n.ini" -j6 --full --format jsonl \
    "$collection" >"$scratch/full-t$n.jsonl" || true
  tools+=("full-t$n")
done

: >"$scratch/peers.txt"
for file in "$collection"/intact/* "$collection"/damaged/*; do
  for peer in ffmpeg ffmpeg-t1; do
    flags=()
    [ "$peer" = ffmpeg-t1 ] && flags=(-threads 1)
    caught=0
    if ! output=$(ffmpeg -nostdin -v error "${flags[@]}" -i "$file" -f null - \
      2>&1) || [ -n "$output" ]; then caught=1; fi
    echo "$peer $caught $file" >>"$scratch/peers.txt"
  done
done

python3 - "$scratch" "$scratch/peers.txt" "${tools[@]}" <<'PYTHON'
import json, os, sys
scratch, peers_file, runs = sys.argv[1], sys.argv[2], sys.argv[3:]
def load(path):
    verdicts = {}
    for line in open(path):
        record = json.loads(line)
        if "path" in record:
            verdicts[record["path"]] = record
    return verdicts
reports = {run: load(os.path.join(scratch, run + ".jsonl")) for run in runs}
peers = {}
for line in open(peers_file):
    tool, caught, path = line.rstrip("\n").split(" ", 2)
    peers.setdefault(path, {})[tool] = int(caught)
tools = runs + ["ffmpeg", "ffmpeg-t1"]
alarms = {t: [] for t in tools}
misses = {t: [] for t in tools}
counts = {t: [0, 0] for t in tools}  # intact, damaged files seen
def verdict(record):
    if record is None:
        return "-"
    if record["errors"]:
        return "E"
    if record["outcome"] not in ("clean", "errors", "warnings"):
        return "F"
    return "W" if record["warnings"] else "ok"
paths = sorted(set(peers).union(*reports.values()))
print(f"{'file':48}" + "".join(f" {t:>9}" for t in tools))
ffmpeg_only, quorvel_only = [], []
full = runs[1] if len(runs) > 1 else None
for path in paths:
    damaged = "/damaged/" in path
    row = {run: verdict(reports[run].get(path)) for run in runs}
    for tool in ("ffmpeg", "ffmpeg-t1"):
        row[tool] = "E" if peers.get(path, {}).get(tool) else "ok"
    for tool, value in row.items():
        counts[tool][damaged] += 1
        if damaged and value != "E":
            misses[tool].append(os.path.basename(path))
        if not damaged and value != "ok":
            alarms[tool].append(os.path.basename(path))
    if damaged and full:
        if row["ffmpeg"] == "E" and row[full] != "E":
            ffmpeg_only.append(os.path.basename(path))
        if row["ffmpeg"] != "E" and row[full] == "E":
            quorvel_only.append(os.path.basename(path))
    name = ("damaged/" if damaged else "intact/") + os.path.basename(path)
    print(f"{name:48}" + "".join(f" {row[t]:>9}" for t in tools))
print()
for tool in tools:
    intact, damaged = counts[tool]
    print(f"{tool:9} false alarms {len(alarms[tool])}/{intact}, "
          f"misses {len(misses[tool])}/{damaged}")
    for kind, names in (("alarm", alarms[tool]), ("miss", misses[tool])):
        for name in names:
            print(f"          {kind}: {name}")
if full:
    print(f"\ncaught by ffmpeg, not by {full}: {len(ffmpeg_only)}")
    for name in ffmpeg_only:
        print(f"          {name}")
    print(f"caught by {full}, not by ffmpeg: {len(quorvel_only)}")
    for name in quorvel_only:
        print(f"          {name}")
# Reports that differ between thread counts (the problems, not the times).
def problems(record):
    return json.dumps({k: v for k, v in record.items()
                       if k not in ("seconds", "time", "duration_ms")},
                      sort_keys=True)
threaded = [run for run in runs if run.startswith("full-")]
for run in threaded[1:]:
    differ = [os.path.basename(p) for p in paths
              if verdict(reports[threaded[0]].get(p)) !=
              verdict(reports[run].get(p))]
    print(f"\nverdicts of {run} that differ from {threaded[0]}: "
          f"{len(differ)}")
    for name in differ:
        print(f"  {name}")
for run in threaded[1:]:
    differ = [p for p in paths
              if problems(reports[threaded[0]].get(p, {})) !=
              problems(reports[run].get(p, {}))]
    print(f"\nreports of {run} that differ from {threaded[0]}: {len(differ)}")
    for path in differ:
        print(f"  {os.path.basename(path)}")
        print(f"    {threaded[0]}: {problems(reports[threaded[0]].get(path, {}))}")
        print(f"    {run}: {problems(reports[run].get(path, {}))}")
PYTHON
