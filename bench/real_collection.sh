#!/usr/bin/env bash
# The detection table on a realistic collection: makes it with
# scripts/make-real-collection.sh (or takes COLLECTION when given), then runs
# quorvel in quick and full mode, "ffmpeg -v error -i F -f null -" and, for
# FLAC, "flac -t" over every file, side by side in one run.
#
#   bench/real_collection.sh [BUILD_DIR] [COLLECTION]
#
# An intact file is "clean" for a tool when it reports nothing (quorvel: no
# error and no warning; a peer: no output and exit 0); a damaged copy is
# "caught" when the tool reports an error (quorvel) or anything at all (a
# peer). Prints one row per file, then the false alarms and misses per tool.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
collection=${2:-}
quorvel="$build/bin/quorvel"
[ -x "$quorvel" ] || { echo "no $quorvel: build the project first" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ -z "$collection" ]; then
  collection=$scratch/collection
  bash scripts/make-real-collection.sh "$collection" >/dev/null
fi

"$quorvel" -j6 --format jsonl "$collection" >"$scratch/quick.jsonl" || true
"$quorvel" -j6 --full --format jsonl "$collection" >"$scratch/full.jsonl" ||
  true

: >"$scratch/peers.txt"
for file in "$collection"/intact/* "$collection"/damaged/*; do
  caught=0
  if ! output=$(ffmpeg -nostdin -v error -i "$file" -f null - 2>&1) ||
    [ -n "$output" ]; then caught=1; fi
  echo "ffmpeg $file $caught" >>"$scratch/peers.txt"
  if [[ $file == *.flac ]]; then
    caught=0
    if ! output=$(flac -t -s "$file" 2>&1) || [ -n "$output" ]; then
      caught=1
    fi
    echo "flac $file $caught" >>"$scratch/peers.txt"
  fi
done

python3 - "$scratch/quick.jsonl" "$scratch/full.jsonl" "$scratch/peers.txt" \
  <<'PYTHON'
import json, os, sys
def load(path):
    verdicts = {}
    for line in open(path):
        record = json.loads(line)
        if "path" in record:
            verdicts[record["path"]] = record
    return verdicts
quick, full = load(sys.argv[1]), load(sys.argv[2])
peers = {}
for line in open(sys.argv[3]):
    tool, path, caught = line.split()
    peers.setdefault(path, {})[tool] = int(caught)
tools = ["quick", "full", "ffmpeg", "flac"]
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
print(f"{'file':44} {'quick':>5} {'full':>5} {'ffmpeg':>6} {'flac':>5}")
for path in sorted(set(quick) | set(full) | set(peers)):
    damaged = "/damaged/" in path
    row = {"quick": verdict(quick.get(path)), "full": verdict(full.get(path))}
    for tool in ("ffmpeg", "flac"):
        if tool in peers.get(path, {}):
            row[tool] = "E" if peers[path][tool] else "ok"
    for tool, value in row.items():
        counts[tool][damaged] += 1
        if damaged and value != "E":
            misses[tool].append(os.path.basename(path))
        if not damaged and value != "ok":
            alarms[tool].append(os.path.basename(path))
    name = ("damaged/" if damaged else "intact/") + os.path.basename(path)
    print(f"{name:44} {row['quick']:>5} {row['full']:>5} "
          f"{row.get('ffmpeg', '-'):>6} {row.get('flac', '-'):>5}")
print()
for tool in tools:
    intact, damaged = counts[tool]
    print(f"{tool:7} false alarms {len(alarms[tool])}/{intact}, "
          f"misses {len(misses[tool])}/{damaged}")
    for kind, names in (("alarm", alarms[tool]), ("miss", misses[tool])):
        for name in names:
            print(f"        {kind}: {name}")
PYTHON
