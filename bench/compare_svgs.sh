#!/usr/bin/env bash
# SvgCheck against xmllint (`--noout`), rsvg-convert (a PNG drawn to a
# scratch file) and ImageMagick (`convert FILE null:`) on real SVG and SVGZ
# drawings: each file as it is, cut at 60 % of its length, with 16 bytes in
# its middle overwritten with 0xFF, and with 16 bytes there overwritten with
# the letter a (in an SVGZ: in its compressed data). Letters in place of
# letters keep most plain XML well-formed: no reader can tell them there.
# Prints the false alarms and the damaged copies each tool catches (a
# failure exit, or for xmllint and convert any complaint; quorvel: an error
# in the file's report).
#   bench/compare_svgs.sh BUILD_DIR WORK_DIR DRAWING...
set -euo pipefail
build=$(realpath "$1") work=$2
shift 2
mkdir -p "$work"/cut "$work"/block "$work"/letters "$work"/out
work=$(realpath "$work")
config=$work/svgs.ini
# The module is named in the run's own configuration, whether or not the
# default one lists it.
sed -e "s|^ModPath = |ModPath = $build/lib/quorvel/modules;|" \
  -e '/^\[Quorvel.Modules\]/a SvgCheck.so = *.svg *.svgz' \
  -e '/^;*SvgCheck.so = /d' \
  "$build/share/quorvel/quorvel.ini" >"$config"
intact=() cut=() block=() letters=()
i=0
for drawing in "$@"; do
  i=$((i + 1))
  name=$i-$(basename "$drawing")
  size=$(stat -c %s "$drawing")
  head -c $((size * 6 / 10)) "$drawing" >"$work/cut/$name"
  cp "$drawing" "$work/block/$name"
  printf '\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377' |
    dd of="$work/block/$name" bs=1 seek=$((size / 2)) conv=notrunc \
      status=none
  cp "$drawing" "$work/letters/$name"
  printf 'aaaaaaaaaaaaaaaa' | dd of="$work/letters/$name" bs=1 \
    seek=$((size / 2)) conv=notrunc status=none
  intact+=("$(realpath "$drawing")") cut+=("$work/cut/$name")
  block+=("$work/block/$name") letters+=("$work/letters/$name")
done
quiet_exit() { # command... : 1 when it fails or says anything on stderr
  local err
  err=$("$@" 2>&1 >/dev/null) && [ -z "$err" ] && echo 0 || echo 1
}
tool_flags() { # tool file
  case $1 in
    quorvel)
      "$build/bin/quorvel" -c "$config" -j1 "$2" >/dev/null 2>&1 && echo 0 ||
        echo 1
      ;;
    xmllint) quiet_exit xmllint --noout --nonet "$2" ;;
    rsvg-convert)
      rsvg-convert -o "$work/out/p.png" "$2" >/dev/null 2>&1 && echo 0 ||
        echo 1
      ;;
    convert) quiet_exit /usr/bin/convert "$2" null: ;;
  esac
}
printf '| tool | intact flagged (of %d) | cut at 60 %% caught | 16 bytes of 0xFF caught | 16 letters caught | time |\n' $#
printf '|---|---|---|---|---|---|\n'
# Each tool's verdict per copy, one line a drawing, in verdicts.txt.
rm -f "$work/verdicts.txt"
any_a=() any_c=() any_b=() any_l=()
for tool in quorvel xmllint rsvg-convert convert; do
  start=$(date +%s.%N)
  alarms=0 cuts=0 blocks=0 letter_hits=0
  for i in "${!intact[@]}"; do
    a=$(tool_flags $tool "${intact[$i]}")
    c=$(tool_flags $tool "${cut[$i]}")
    b=$(tool_flags $tool "${block[$i]}")
    l=$(tool_flags $tool "${letters[$i]}")
    alarms=$((alarms + a)) cuts=$((cuts + c)) blocks=$((blocks + b))
    letter_hits=$((letter_hits + l))
    echo "$tool ${intact[$i]} intact=$a cut=$c block=$b letters=$l" \
      >>"$work/verdicts.txt"
    if [ $tool != quorvel ]; then
      any_a[$i]=$((${any_a[$i]:-0} | a)) any_c[$i]=$((${any_c[$i]:-0} | c))
      any_b[$i]=$((${any_b[$i]:-0} | b)) any_l[$i]=$((${any_l[$i]:-0} | l))
    fi
  done
  end=$(date +%s.%N)
  printf '| %s | %d | %d | %d | %d | %.2f s |\n' $tool $alarms $cuts $blocks \
    $letter_hits \
    "$(echo "$end - $start" | bc)"
done
# Over the files every peer reads clean as they are (a peer that refuses a
# file refuses its damaged copies too, which says nothing of the damage):
# quorvel's catches and the peers' together.
clean=() quorvel_c=0 quorvel_b=0 quorvel_l=0 peers_c=0 peers_b=0 peers_l=0
while read -r tool file verdicts; do
  [ $tool = quorvel ] || continue
  for i in "${!intact[@]}"; do
    [ "${intact[$i]}" = "$file" ] && [ "${any_a[$i]}" = 0 ] || continue
    clean+=("$i")
    c=${verdicts#*cut=} b=${verdicts#*block=} l=${verdicts#*letters=}
    quorvel_c=$((quorvel_c + ${c%% *})) quorvel_b=$((quorvel_b + ${b%% *}))
    quorvel_l=$((quorvel_l + ${l%% *}))
    peers_c=$((peers_c + any_c[i])) peers_b=$((peers_b + any_b[i]))
    peers_l=$((peers_l + any_l[i]))
  done
done <"$work/verdicts.txt"
printf '| quorvel, on the %d files every peer reads clean | | %d | %d | %d | |\n' \
  ${#clean[@]} $quorvel_c $quorvel_b $quorvel_l
printf '| the peers together, on the same files | | %d | %d | %d | |\n' \
  $peers_c $peers_b $peers_l
