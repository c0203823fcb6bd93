#!/usr/bin/env bash
# The verdicts on a video collection (scripts/make-video-collection.sh):
# in both test modes every intact file is clean (or has only the writer's
# slips listed below, each checked by hand), every copy cut short has an
# error, and every copy with bytes zeroed or inverted that ffmpeg finds
# fault with has an error in the full test.
#   video_collection_test.sh SOURCE_DIR QUORVEL CONFIG [DECODE_THREADS...]
# With DECODE_THREADS given, the full test runs once per MediaCheck
# DecodeThreads value, and each run must give the same verdicts.
set -euo pipefail
source_dir=$1 quorvel=$2 config=$3
shift 3
threads=("$@")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
collection=$scratch/collection
bash "$source_dir/scripts/make-video-collection.sh" "$collection" 3 \
  >/dev/null 2>&1
# Intact files whose report has warnings, and a text each warning holds:
# writer's slips, not damage.
declare -A slips=()

# The default configuration with a short window, its module folder
# absolute.
config_dir=$(cd "$(dirname "$config")" && pwd)
modpath=$(sed -n 's/^ModPath *= *//p' "$config")
modules=$(cd "$config_dir" && cd "$modpath" && pwd)
# settings N: the configuration, with DecodeThreads = N when N is given.
settings() {
  awk -v modules="$modules" -v threads="${1:-}" '
    /^ModPath *=/ { print "ModPath = " modules; next }
    /^PartialSeconds *=/ { print "PartialSeconds = 1"; next }
    /^DecodeThreads *=/ && threads != "" { next }
    { print }
    /^\[MediaCheck\]/ && threads != "" { print "DecodeThreads = " threads }
  ' "$config"
}

# The copies with bytes zeroed or inverted that ffmpeg finds fault with.
(cd "$collection/damaged" && ls -- *.zero* *.flip*) |
  xargs -P 4 -I{} sh -c 'out=$(ffmpeg -nostdin -v error -i "$1/{}" \
    -f null - 2>&1) && [ -z "$out" ] || echo "{}"' sh "$collection/damaged" \
    >"$scratch/ffmpeg-flagged.txt"

status=0
# check MODE REPORT: the verdicts of one run's JSON lines.
check() {
  python3 - "$1" "$2" "$scratch/ffmpeg-flagged.txt" "${!slips[@]}" \
    -- "${slips[@]}" <<'PYTHON'
import json, os, sys
mode, report, flagged_file = sys.argv[1:4]
rest = sys.argv[4:]
split = rest.index("--")
slips = dict(zip(rest[:split], rest[split + 1:]))
flagged = set(open(flagged_file).read().split())
failures, counts = [], {"intact": 0, "cut": 0, "edited": 0}
for line in open(report):
    record = json.loads(line)
    if "path" not in record:
        continue
    name = os.path.basename(record["path"])
    texts = [entry["text"] for entry in record["lines"]]
    if "/intact/" in record["path"]:
        counts["intact"] += 1
        clean = record["outcome"] == "clean" and not record["errors"] and \
            not record["warnings"]
        slip = name in slips and record["outcome"] == "warnings" and \
            not record["errors"] and any(slips[name] in t for t in texts)
        if not (clean or slip):
            failures.append(f"intact {name} is not clean: {texts}")
    elif any(f".{kind}." in name
             for kind in ("cut90", "cut99", "less1000")):
        counts["cut"] += 1
        if not record["errors"]:
            failures.append(f"cut copy {name} has no error: {texts}")
    elif mode != "quick" and name in flagged:
        counts["edited"] += 1
        if not record["errors"]:
            failures.append(f"edited copy {name}, which ffmpeg finds fault "
                            f"with, has no error: {texts}")
print(f"{mode}: {counts['intact']} intact, {counts['cut']} cut and "
      f"{counts['edited']} edited copies that ffmpeg flags checked, "
      f"{len(failures)} wrong")
for failure in failures:
    print("  " + failure)
sys.exit(1 if failures else 0)
PYTHON
}

settings >"$scratch/quorvel.ini"
for mode in quick full; do
  flags=()
  [ "$mode" = full ] && flags=(--full)
  "$quorvel" -c "$scratch/quorvel.ini" "${flags[@]}" -j4 --format jsonl \
    "$collection" >"$scratch/$mode.jsonl" || true
  check "$mode" "$scratch/$mode.jsonl" || status=1
done
# The same verdicts whatever number of threads decodes the video, each run
# against the first (the lines may differ: with frame threads a decoder
# may log in another order, or not flag a frame it logged errors for).
verdicts() {
  python3 -c '
import json, sys
for line in open(sys.argv[1]):
    record = json.loads(line)
    if "path" in record:
        print(record["path"], record["outcome"], record["errors"] > 0,
              record["warnings"] > 0)' "$1" | sort
}
for n in "${threads[@]}"; do
  settings "$n" >"$scratch/threads$n.ini"
  "$quorvel" -c "$scratch/threads$n.ini" --full -j4 --format jsonl \
    "$collection" >"$scratch/full-t$n.jsonl" || true
  check "full, $n decode threads" "$scratch/full-t$n.jsonl" || status=1
  if ! diff <(verdicts "$scratch/full-t${threads[0]}.jsonl") \
    <(verdicts "$scratch/full-t$n.jsonl") >"$scratch/diff.txt"; then
    echo "the verdicts with $n decode threads differ from those with" \
      "${threads[0]}:"
    cat "$scratch/diff.txt"
    status=1
  fi
done
exit "$status"
