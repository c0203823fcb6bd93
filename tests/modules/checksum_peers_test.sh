#!/usr/bin/env bash
# Checksum lists as md5sum, sha1sum, sha256sum --tag, sha512sum -b and cksfv
# write them, checked through the default configuration: every list of an
# intact folder is clean, as its peer finds it; after one named file is
# altered and another deleted, every list has an error naming each of them,
# as its peer fails.
#   checksum_peers_test.sh QUORVEL CONFIG
set -euo pipefail
quorvel=$1 config=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
config_dir=$(cd "$(dirname "$config")" && pwd)
modpath=$(sed -n 's/^ModPath *= *//p' "$config")
modules=$(cd "$config_dir" && cd "$modpath" && pwd)
sed -e "s|^ModPath *=.*|ModPath = $modules|" "$config" >"$scratch/quorvel.ini"

set_dir=$scratch/set
mkdir -p "$set_dir/disc 1"
head -c 300000 /dev/urandom >"$set_dir/disc 1/track 01.flac"
head -c 1000 /dev/urandom >"$set_dir/cover.jpg"
printf 'notes\n' >"$set_dir/readme"
names=("disc 1/track 01.flac" cover.jpg readme)
declare -A peers=(
  [list.md5]="md5sum -c --quiet" [MD5SUMS]="md5sum -c --quiet"
  [list.sha1]="sha1sum -c --quiet" [tagged.sha256]="sha256sum -c --quiet"
  [crlf.sha256]="sha256sum -c --quiet" [binary.sha512]="sha512sum -c --quiet"
)
(
  cd "$set_dir"
  md5sum "${names[@]}" >list.md5
  md5sum -b "${names[@]}" >MD5SUMS
  sha1sum "${names[@]}" >list.sha1
  sha256sum --tag "${names[@]}" >tagged.sha256
  sha256sum "${names[@]}" | sed 's/$/\r/' >crlf.sha256
  sha512sum -b "${names[@]}" >binary.sha512
  if command -v cksfv >/dev/null; then cksfv -q "${names[@]}" >list.sfv; fi
)
[ -f "$set_dir/list.sfv" ] && peers[list.sfv]="cksfv -q -f"

status=0
fail() {
  echo "FAIL: $*"
  status=1
}
check() { # expected: clean or damaged
  local expected=$1 list report
  for list in "${!peers[@]}"; do
    report=$("$quorvel" -c "$scratch/quorvel.ini" -j1 --format jsonl \
      "$set_dir/$list" 2>&1 || true)
    if (cd "$set_dir" && ${peers[$list]} "$list") >/dev/null 2>&1; then
      peer=clean
    else
      peer=damaged
    fi
    [ "$peer" = "$expected" ] || fail "$list: ${peers[$list]} finds it $peer"
    if [ "$expected" = clean ]; then
      grep -q '"errors":0,.*"outcome":"clean".*"warnings":0' <<<"$report" ||
        fail "$list is not clean: $report"
    else
      grep -q 'cover.jpg\\" differs from the list' <<<"$report" ||
        fail "$list: the altered file is not named: $report"
      grep -q 'readme\\" is missing' <<<"$report" ||
        fail "$list: the deleted file is not named: $report"
    fi
  done
}
check clean
printf 'X' | dd of="$set_dir/cover.jpg" bs=1 seek=500 conv=notrunc status=none
rm "$set_dir/readme"
check damaged
[ $status = 0 ] && echo "${#peers[@]} lists agree with their peers"
exit $status
