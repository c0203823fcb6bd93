#!/usr/bin/env bash
# IconCheck against ImageMagick (`convert FILE null:`) and icoutils
# (`icotool -x`) on real icons and cursors: each file as it is, cut at 60 %
# of its length, and with 16 bytes in the middle of its last image
# overwritten with 0x5A. Prints the false alarms and the damaged copies each
# tool catches (a failure exit; quorvel: an error in the file's report).
#   bench/compare_icons.sh BUILD_DIR WORK_DIR ICON...
set -euo pipefail
build=$(realpath "$1") work=$2
shift 2
mkdir -p "$work"/cut "$work"/block "$work"/out
work=$(realpath "$work")
config=$work/icons.ini
sed "s|^ModPath = |ModPath = $build/lib/quorvel/modules;|" \
  "$build/share/quorvel/quorvel.ini" >"$config"
intact=() cut=() block=()
for icon in "$@"; do
  name=$(basename "$icon")
  size=$(stat -c %s "$icon")
  head -c $((size * 6 / 10)) "$icon" >"$work/cut/$name"
  cp "$icon" "$work/block/$name"
  # The last directory entry's offset and size, little-endian.
  count=$(od -An -tu2 -j4 -N2 "$icon" | tr -d ' ')
  entry=$((6 + 16 * (count - 1)))
  length=$(od -An -tu4 -j$((entry + 8)) -N4 "$icon" | tr -d ' ')
  offset=$(od -An -tu4 -j$((entry + 12)) -N4 "$icon" | tr -d ' ')
  printf 'ZZZZZZZZZZZZZZZZ' | dd of="$work/block/$name" bs=1 \
    seek=$((offset + length / 2)) conv=notrunc status=none
  intact+=("$(realpath "$icon")") cut+=("$work/cut/$name")
  block+=("$work/block/$name")
done
quorvel_flags() {
  "$build/bin/quorvel" -c "$config" -j1 "$1" >/dev/null 2>&1 && echo 0 ||
    echo 1
}
tool_flags() { # tool file
  case $1 in
    quorvel) quorvel_flags "$2" ;;
    convert) convert "$2" null: >/dev/null 2>&1 && echo 0 || echo 1 ;;
    icotool)
      rm -rf "$work/out"/*
      icotool -x -o "$work/out" "$2" >/dev/null 2>&1 && echo 0 || echo 1
      ;;
  esac
}
printf '| tool | intact flagged (of %d) | cut at 60 %% caught | 16 bytes overwritten caught | time |\n' $#
printf '|---|---|---|---|---|\n'
for tool in quorvel convert icotool; do
  start=$(date +%s.%N)
  alarms=0 cuts=0 blocks=0
  for i in "${!intact[@]}"; do
    alarms=$((alarms + $(tool_flags $tool "${intact[$i]}")))
    cuts=$((cuts + $(tool_flags $tool "${cut[$i]}")))
    blocks=$((blocks + $(tool_flags $tool "${block[$i]}")))
  done
  end=$(date +%s.%N)
  printf '| %s | %d | %d | %d | %.2f s |\n' $tool $alarms $cuts $blocks \
    "$(echo "$end - $start" | bc)"
done
