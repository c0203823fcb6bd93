#!/usr/bin/env bash
# Times MediaCheck (the benchmark, in the same run) against the command-line
# decoders on the same files, and compares what each of them caught.
#
#   bench/compare_modules.sh [BUILD_DIR] [FILE...]
#
# Defaults: the build folder "build", and the test media plus the demo
# samples (valid and damaged). RUNS (default 20) sets how often each
# command-line decoder runs per file. ffmpeg runs as
# "ffmpeg -v error -i FILE -f null -"; FLAC files also get "flac -t" when
# flac is installed. A tool "caught" a file when it printed anything or
# failed; MediaCheck when it reported problems.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ $# -gt 0 ] && shift
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  files=(testdata/media/* examples/samples/*.mp3 examples/samples/*.mp4)
fi
runs=${RUNS:-20}
bench="$build/bin/quorvel_modules_bench"
[ -x "$bench" ] || { echo "no $bench: build the project first" >&2; exit 1; }

results=$(mktemp)
json=$(mktemp)
trap 'rm -f "$results" "$json"' EXIT

"$bench" --benchmark_filter='^MediaCheck/full/' --benchmark_min_time=0.2 \
  --benchmark_format=json "${files[@]}" >"$json" 2>/dev/null

# time_tool NAME FILE COMMAND...: mean milliseconds per run, and whether
# the tool caught the file.
time_tool() {
  local name=$1 file=$2
  shift 2
  local caught=0 start end
  if ! output=$("$@" 2>&1) || [ -n "$output" ]; then caught=1; fi
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null 2>&1 || true; done
  end=$(date +%s%N)
  echo "$name $file $(((end - start) / runs / 1000)) $caught" >>"$results"
}

for file in "${files[@]}"; do
  time_tool ffmpeg "$file" ffmpeg -nostdin -v error -i "$file" -f null -
  if [[ $file == *.flac ]] && command -v flac >/dev/null; then
    time_tool flac "$file" flac -t -s "$file"
  fi
done

python3 - "$json" "$results" <<'PYTHON'
import json, os, sys
bench = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    name = b["name"].split("/", 2)[2]
    scale = {"ns": 1e-3, "us": 1, "ms": 1e3}[b["time_unit"]]
    bench[name] = (b["real_time"] * scale, b["bytes_per_second"] / 1e6,
                   int(b["problems"]))
print(f"{'file':42} {'KB':>6} {'MediaCheck us':>14} {'MB/s':>7} "
      f"{'tool':>6} {'tool us':>9} {'speed-up':>8}  caught (MediaCheck/tool)")
missed = []
for line in open(sys.argv[2]):
    tool, path, micros, caught = line.split()
    name = os.path.basename(path)
    ours, rate, problems = bench[name]
    note = ""
    if int(caught) and not problems:
        note = "  MISSED by MediaCheck"
        missed.append(path)
    print(f"{path:42} {os.path.getsize(path) / 1024:6.1f} {ours:14.0f} "
          f"{rate:7.1f} {tool:>6} {int(micros):9d} {int(micros) / ours:7.1f}x"
          f"  {problems}/{caught}{note}")
print("files caught by a tool but not by MediaCheck:", len(missed))
PYTHON
