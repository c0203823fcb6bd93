#!/usr/bin/env bash
# Times ArchiveCheck and PdfCheck (archive_bench, in the same run) against
# the command-line testers on the same files, and compares what each caught.
#
#   bench/compare_archives.sh [BUILD_DIR] [FILE...]
#
# Defaults: the build folder "build"; the test archives and PDFs, their
# damaged copies (scripts/make-test-archives.sh --damaged) and a few larger
# files made here (a 40 MB ZIP, 7z and tar.xz of text and random data, a
# 400-page PDF). RUNS (default 5) sets how often each tester runs per file.
# Testers: ZIP "7z t" and "unzip -tq"; 7z, cpio, ISO "7z t"; tar "tar -tf"
# and "7z t"; compressed files also the compressor's own -t; PDF
# "qpdf --check". A tester caught a file when it failed (qpdf: exit status
# 2 for errors, 3 for warnings); our checks when they reported a warning or
# an error. The ratio is the tester's time over ours (above 1: we are
# faster); the testers' times include starting their process.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ $# -gt 0 ] && shift
runs=${RUNS:-5}
bench="$build/bin/archive_bench"
[ -x "$bench" ] || { echo "no $bench: build the project first" >&2; exit 1; }
sevenzip=$(command -v 7z || command -v 7zz) || { echo "no 7z" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  bash scripts/make-test-archives.sh --damaged "$work/damaged"
  mkdir -p "$work/big/data"
  for i in $(seq 1 4); do
    head -c 6M /dev/urandom >"$work/big/data/random$i.bin"
    seq 1 700000 >"$work/big/data/numbers$i.txt"
  done
  (cd "$work/big/data" && zip -q -r ../big.zip . &&
    "$sevenzip" a -bso0 -bsp0 ../big.7z . && tar -cJf ../big.tar.xz .)
  {
    echo '%!PS'
    echo '/Helvetica findfont 10 scalefont setfont'
    echo '1 1 400 { 72 720 moveto (Page ) show 4 string cvs show'
    echo '  1 1 60 { pop 72 currentpoint exch pop 11 sub moveto'
    echo '  (Checking documents for damage, line by line, page by page.) show } for'
    echo '  showpage } for'
  } >"$work/big/pages.ps"
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite \
    -sOutputFile="$work/big/big.pdf" "$work/big/pages.ps"
  rm -r "$work/big/data" "$work/big/pages.ps"
  files=(testdata/archives/* testdata/pdf/* "$work"/damaged/* "$work"/big/*)
fi

"$bench" --benchmark_min_time=0.05 --benchmark_format=json "${files[@]}" \
  >"$work/ours.json" 2>/dev/null

# testers FILE: one "name command..." line per tester of the file.
testers() {
  local file=$1 base
  base=$(basename "$file")
  base=${base%.truncated}; base=${base%.cut16}; base=${base%.random}
  base=${base%.zeroed}; base=${base%.bitflip}; base=${base%.garbage}
  case $base in
    *.pdf) echo "qpdf qpdf --check" ;;
    *.zip) echo "7z $sevenzip t"; echo "unzip unzip -tq" ;;
    *.tar) echo "tar tar -tf"; echo "7z $sevenzip t" ;;
    *.tar.gz | *.tar.bz2 | *.tar.xz | *.tar.zst | *.tar.lz | *.tar.lz4)
      echo "tar tar -tf"; echo "7z $sevenzip t" ;;&
    *.gz) echo "gzip gzip -t" ;;
    *.bz2) echo "bzip2 bzip2 -t" ;;
    *.xz) echo "xz xz -t" ;;
    *.zst) echo "zstd zstd -tq" ;;
    *.lz) echo "lzip lzip -t" ;;
    *.lz4) echo "lz4 lz4 -tq" ;;
    *.7z | *.cpio | *.iso) echo "7z $sevenzip t" ;;
  esac
}

for file in "${files[@]}"; do
  while read -r name command; do
    [ -n "$name" ] || continue
    # shellcheck disable=SC2086
    status=0
    $command "$file" </dev/null >/dev/null 2>&1 || status=$?
    caught=0
    if [ "$name" = qpdf ]; then
      [ $status -eq 2 ] || [ $status -eq 3 ] && caught=1
    elif [ $status -ne 0 ]; then
      caught=1
    fi
    start=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do
      $command "$file" </dev/null >/dev/null 2>&1 || true
    done
    end=$(date +%s%N)
    echo "$name $file $(((end - start) / runs / 1000)) $caught" >>"$work/testers"
  done < <(testers "$file")
done

python3 - "$work/ours.json" "$work/testers" <<'PYTHON'
import collections, json, os, sys
ours = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    name = b["name"].split("/", 1)[1]
    scale = {"ns": 1e-3, "us": 1, "ms": 1e3}[b["time_unit"]]
    ours[name] = (b["real_time"] * scale, int(b["problems"]))

def damaged(path):
    return os.path.splitext(path)[1] in (
        ".truncated", ".cut16", ".random", ".zeroed", ".bitflip")

print(f"{'file':44} {'KB':>8} {'ours us':>9} {'tester':>7} {'tester us':>10}"
      f" {'ratio':>7}  caught (ours/tester)")
ratios = collections.defaultdict(list)
totals = collections.defaultdict(lambda: [0, 0])
stats = collections.defaultdict(lambda: collections.Counter())
for line in open(sys.argv[2]):
    tester, path, micros, caught = line.split()
    name = os.path.basename(path)
    mine, problems = ours[name]
    caught = int(caught)
    ratio = int(micros) / mine
    ratios[tester].append(ratio)
    totals[tester][0] += mine
    totals[tester][1] += int(micros)
    print(f"{path[-44:]:44} {os.path.getsize(path) / 1024:8.1f} {mine:9.0f}"
          f" {tester:>7} {int(micros):10d} {ratio:6.1f}x  {problems}/{caught}")
    s = stats[tester]
    if damaged(path):
        s["damaged"] += 1
        if caught and not problems: s["damaged, only the tester caught"] += 1
        if problems and not caught: s["damaged, only we caught"] += 1
        if not problems and not caught: s["damaged, both silent"] += 1
    elif path.endswith(".garbage"):
        s["garbage appended"] += 1
        if problems: s["garbage appended, we warned"] += 1
        if caught: s["garbage appended, tester failed"] += 1
    elif os.path.dirname(path).startswith("testdata"):
        if "encrypted" in name or "bomb" in name: continue
        if caught: s["intact fixture failed by the tester"] += 1
        if problems: s["intact fixture flagged by us"] += 1
print()
for tester in sorted(ratios):
    r = sorted(ratios[tester])
    ours_total, theirs_total = totals[tester]
    print(f"{tester:>6}: {len(r)} files, median ratio {r[len(r) // 2]:.1f}x, "
          f"total time ratio {theirs_total / ours_total:.1f}x; "
          + ", ".join(f"{k}: {v}" for k, v in sorted(stats[tester].items())))
PYTHON
