#!/usr/bin/env bash
# Unpacks the Windows zip into an empty folder and, under wine64 with
# nothing on WINEPATH, runs its quorvel.exe --version and a check of the
# samples; then compares each file's verdict (outcome, errors, warnings)
# with the one the Linux build gives. Fails, naming the files, when they
# differ.
#
# usage: scripts/check-windows-zip.sh ZIP LINUX_QUORVEL [SAMPLES]
# WINEPREFIX, when set, is the wine prefix to use (one per CI run);
# otherwise one is made in a temporary folder.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
zip=$(realpath "$1")
linux_quorvel=$(realpath "$2")
samples=${3:-examples/samples}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEPREFIX=${WINEPREFIX:-$work/wineprefix}
export WINEDEBUG=-all
unset WINEPATH
mkdir -p "$work/unpacked"
unzip -q "$zip" -d "$work/unpacked"
program=$(find "$work/unpacked" -maxdepth 2 -name quorvel.exe | head -1)
if [ -z "$program" ]; then
  echo "check-windows-zip: no quorvel.exe in $zip" >&2
  exit 1
fi

cd "$repo"
/usr/lib/wine/wine64 "$program" --version
# Exit status 1 says a sample has problems, as most of them do.
status=0
/usr/lib/wine/wine64 "$program" --format jsonl "$samples" \
  > "$work/windows.jsonl" || status=$?
((status <= 1)) || { echo "check-windows-zip: quorvel.exe ended with $status" >&2; exit 1; }
status=0
"$linux_quorvel" --format jsonl "$samples" > "$work/linux.jsonl" || status=$?
((status <= 1)) || { echo "check-windows-zip: quorvel ended with $status" >&2; exit 1; }
python3 - "$work/linux.jsonl" "$work/windows.jsonl" <<'PY'
import json, sys

def verdicts(name):
    found = {}
    with open(name, encoding="utf-8") as lines:
        for line in lines:
            record = json.loads(line)
            if "path" in record:
                found[record["path"]] = (record["outcome"], record["errors"],
                                         record["warnings"])
    return found

linux, windows = verdicts(sys.argv[1]), verdicts(sys.argv[2])
differ = sorted(p for p in linux.keys() | windows.keys()
                if linux.get(p) != windows.get(p))
for path in differ:
    print(f"{path}: Linux {linux.get(path)}, Windows {windows.get(path)}")
print(f"check-windows-zip: {len(linux)} files, {len(differ)} verdicts differ")
sys.exit(1 if differ or not linux else 0)
PY
