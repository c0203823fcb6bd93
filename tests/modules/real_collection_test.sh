#!/usr/bin/env bash
# The verdicts on a realistic collection (scripts/make-real-collection.sh):
# in both test modes every intact file is clean, without a warning, and
# every damaged copy has an error.
#   real_collection_test.sh SOURCE_DIR QUORVEL CONFIG
set -euo pipefail
source_dir=$1 quorvel=$2 config=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
bash "$source_dir/scripts/make-real-collection.sh" "$scratch/collection" 12 \
  >/dev/null
# The default configuration with a short window, its module folder absolute.
config_dir=$(cd "$(dirname "$config")" && pwd)
modpath=$(sed -n 's/^ModPath *= *//p' "$config")
modules=$(cd "$config_dir" && cd "$modpath" && pwd)
sed -e "s|^ModPath *=.*|ModPath = $modules|" \
  -e 's/^PartialSeconds *=.*/PartialSeconds = 2/' "$config" \
  >"$scratch/quorvel.ini"
intact=$(ls "$scratch/collection/intact" | wc -l)
damaged=$(ls "$scratch/collection/damaged" | wc -l)
status=0
for mode in quick full; do
  flags=()
  [ "$mode" = full ] && flags=(--full)
  "$quorvel" -c "$scratch/quorvel.ini" "${flags[@]}" -j4 --format jsonl \
    "$scratch/collection" >"$scratch/$mode.jsonl" || true
  clean=$(grep '/intact/' "$scratch/$mode.jsonl" |
    grep -c '"errors":0,.*"outcome":"clean".*"warnings":0' || true)
  caught=$(grep '/damaged/' "$scratch/$mode.jsonl" |
    grep -vc '"errors":0,' || true)
  echo "$mode: $clean of $intact intact files clean, $caught of $damaged" \
    "damaged files with errors"
  if [ "$clean" -ne "$intact" ] || [ "$caught" -ne "$damaged" ]; then
    grep '/intact/' "$scratch/$mode.jsonl" | grep -v '"outcome":"clean"' || true
    grep '/damaged/' "$scratch/$mode.jsonl" | grep '"errors":0,' || true
    status=1
  fi
done
exit "$status"
