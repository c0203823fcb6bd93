#!/usr/bin/env bash
# The README's monthly cron recipe, run as written (the crontab line's
# command, with HOME in a scratch folder): a first run tests and caches two
# clean JPEG files, and once both are damaged under their kept times, the
# next run reports both damaged and exits 1.
# Usage: monthly_recipe.sh QUORVEL README JPEG_DIR
set -euo pipefail
quorvel=$1 readme=$2 jpegs=$3

line=$(sed -n '/<!-- monthly-recipe -->/,/<!-- \/monthly-recipe -->/p' "$readme" |
  grep -E '^[0-9*]')
# A crontab line: five time fields, then the command.
command=$(printf '%s\n' "$line" | cut -d' ' -f6-)
[[ $command == quorvel\ * ]] || { echo "no recipe in $readme: $line" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home
mkdir -p "$HOME/Photos/2026" "$scratch/bin"
cp "$jpegs/baseline.jpg" "$HOME/Photos/a.jpg"
cp "$jpegs/progressive.jpg" "$HOME/Photos/2026/b.jpg"
ln -s "$quorvel" "$scratch/bin/quorvel"
export PATH=$scratch/bin:$PATH

run() { (cd "$scratch" && sh -c "$command") >"$scratch/out" 2>"$scratch/err"; }

run || { echo "the first run failed:" >&2; cat "$scratch/out" "$scratch/err" >&2; exit 1; }
[[ $(stat -c %a "$HOME/.cache") == 700 && $(stat -c %a "$HOME/.cache/quorvel") == 700 ]] ||
  { echo "the cache folders are not for their owner alone" >&2; exit 1; }
grep -q ' 2 files: 2 clean, .* 0 skipped as unchanged, 0 verified unchanged' "$scratch/err" ||
  { echo "first run:" >&2; cat "$scratch/err" >&2; exit 1; }

run || { echo "the second run failed:" >&2; cat "$scratch/err" >&2; exit 1; }
grep -q ' 2 files: 0 clean, .* 2 verified unchanged' "$scratch/err" ||
  { echo "second run:" >&2; cat "$scratch/err" >&2; exit 1; }

# 64 bytes in the middle of each file changed, the time kept.
for file in "$HOME/Photos/a.jpg" "$HOME/Photos/2026/b.jpg"; do
  cp -p "$file" "$scratch/time"
  size=$(stat -c %s "$file")
  head -c 64 /dev/zero | dd of="$file" bs=1 seek=$((size / 2)) conv=notrunc status=none
  touch -r "$scratch/time" "$file"
done
status=0
run || status=$?
if [[ $status != 1 ]]; then
  echo "the run after the damage exited with $status, not 1:" >&2
  cat "$scratch/out" "$scratch/err" >&2
  exit 1
fi
for file in "$HOME/Photos/a.jpg" "$HOME/Photos/2026/b.jpg"; do
  grep -qF "$file: the content changed but its size and modification time did not" \
    "$scratch/out" || { echo "$file not reported:" >&2; cat "$scratch/out" >&2; exit 1; }
done
echo "the recipe runs as written"
