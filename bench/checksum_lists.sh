#!/usr/bin/env bash
# ChecksumCheck against md5sum -c, sha256sum -c, sha512sum -c and cksfv -f on
# the files of Debian packages: the packages' own md5sums lists (written by
# dh_md5sums at build time) beside the unpacked files, and lists of the same
# files made by sha256sum, md5sum --tag, sha512sum -b and cksfv. Then each
# tree gets one named file altered in its middle and another deleted, and
# every list is checked again. Prints one row per list kind: clean lists
# with findings (false alarms) and damaged lists caught, with the time of
# each side.
#   bench/checksum_lists.sh BUILD_DIR WORK_DIR PACKAGE.deb...
set -euo pipefail
build=$(realpath "$1") work=$2
shift 2
quorvel=("$build/bin/quorvel" -c "$build/share/quorvel/quorvel.ini" -j1)
mkdir -p "$work"
work=$(realpath "$work")
kinds=(md5sums.md5 list.sha256 tagged.md5 binary.sha512 list.sfv)
peer_of() {
  case $1 in
    *.sfv) echo "cksfv -q -f" ;;
    *.sha256) echo "sha256sum -c --quiet" ;;
    *.sha512) echo "sha512sum -c --quiet" ;;
    *) echo "md5sum -c --quiet" ;;
  esac
}
trees=()
for deb in "$@"; do
  tree=$work/$(basename "$deb" .deb)
  rm -rf "$tree"
  mkdir -p "$tree"
  dpkg-deb -x "$deb" "$tree"
  dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./md5sums >"$tree/md5sums.md5"
  (
    cd "$tree"
    names=$(sed 's/^[0-9a-f]*  //' md5sums.md5)
    printf '%s\n' "$names" | tr '\n' '\0' | xargs -0 sha256sum >list.sha256
    printf '%s\n' "$names" | tr '\n' '\0' | xargs -0 md5sum --tag >tagged.md5
    printf '%s\n' "$names" | tr '\n' '\0' | xargs -0 sha512sum -b >binary.sha512
    printf '%s\n' "$names" | tr '\n' '\0' | xargs -0 cksfv -q >list.sfv
  )
  trees+=("$tree")
done

declare -A alarms caught lists qv_time peer_time
now() { date +%s.%N; }
check_all() { # damaged(0/1)
  local damaged=$1
  for tree in "${trees[@]}"; do
    for kind in "${kinds[@]}"; do
      local start end qv peer
      start=$(now)
      if "${quorvel[@]}" "$tree/$kind" >/dev/null 2>&1; then qv=0; else qv=1; fi
      end=$(now)
      qv_time[$kind]=$(echo "${qv_time[$kind]:-0} + $end - $start" | bc)
      start=$(now)
      if (cd "$tree" && $(peer_of "$kind") "$kind") >/dev/null 2>&1; then
        peer=0
      else
        peer=1
      fi
      end=$(now)
      peer_time[$kind]=$(echo "${peer_time[$kind]:-0} + $end - $start" | bc)
      if [ "$damaged" = 0 ]; then
        lists[$kind]=$((${lists[$kind]:-0} + 1))
        alarms[$kind]="$((${alarms[$kind]%/*} + qv))/$((${alarms[$kind]#*/} + peer))"
      else
        caught[$kind]="$((${caught[$kind]%/*} + qv))/$((${caught[$kind]#*/} + peer))"
      fi
    done
  done
}
for kind in "${kinds[@]}"; do alarms[$kind]=0/0 caught[$kind]=0/0; done
check_all 0
# The damage: the middle byte of the largest named file inverted, the
# smallest named file deleted.
for tree in "${trees[@]}"; do
  (
    cd "$tree"
    mapfile -t by_size < <(sed 's/^[0-9a-f]*  //' md5sums.md5 |
      tr '\n' '\0' | xargs -0 stat -c '%s %n' | sort -n | cut -d' ' -f2-)
    largest=${by_size[-1]} smallest=${by_size[0]}
    size=$(stat -c %s "$largest")
    byte=$(od -An -tu1 -j $((size / 2)) -N1 "$largest" | tr -d ' ')
    printf "$(printf '\\%03o' $((255 - byte)))" |
      dd of="$largest" bs=1 seek=$((size / 2)) conv=notrunc status=none
    rm -f "$smallest"
  )
done
check_all 1
printf '| list | producer | lists | files named | false alarms (quorvel / peer) | damaged caught (quorvel / peer) | time quorvel | time peer |\n'
printf '|---|---|---|---|---|---|---|---|\n'
for kind in "${kinds[@]}"; do
  case $kind in
    md5sums.md5) producer="dh_md5sums (the packages' own)" ;;
    list.sha256) producer="sha256sum" ;;
    tagged.md5) producer="md5sum --tag" ;;
    binary.sha512) producer="sha512sum -b" ;;
    list.sfv) producer="cksfv" ;;
  esac
  named=0
  for tree in "${trees[@]}"; do
    named=$((named + $(grep -cv '^;' "$tree/$kind")))
  done
  printf '| `%s` | %s | %d | %d | %s | %s of %d | %.2f s | %.2f s |\n' "$kind" \
    "$producer" "${lists[$kind]}" "$named" "${alarms[$kind]}" \
    "${caught[$kind]}" "${lists[$kind]}" "${qv_time[$kind]}" \
    "${peer_time[$kind]}"
done
