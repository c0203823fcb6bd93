# make_copies FILE...: for each file, in $work/cut, $work/block and
# $work/letters, a copy cut at 60 % of its length, one with 16 bytes in its
# middle overwritten with 0xFF, and one with them overwritten with the letter
# a; their paths in the arrays intact, cut, block and letters.
make_copies() {
  local i=0 file name size
  intact=() cut=() block=() letters=()
  for file in "$@"; do
    i=$((i + 1))
    name=$i-$(basename "$file")
    size=$(stat -c %s "$file")
    head -c $((size * 6 / 10)) "$file" >"$work/cut/$name"
    cp "$file" "$work/block/$name"
    printf '\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377' |
      dd of="$work/block/$name" bs=1 seek=$((size / 2)) conv=notrunc \
        status=none
    cp "$file" "$work/letters/$name"
    printf 'aaaaaaaaaaaaaaaa' | dd of="$work/letters/$name" bs=1 \
      seek=$((size / 2)) conv=notrunc status=none
    intact+=("$(realpath "$file")") cut+=("$work/cut/$name")
    block+=("$work/block/$name") letters+=("$work/letters/$name")
  done
}

# The table of bench/compare_heifs.sh and bench/compare_svgs.sh, sourced by
# them: per tool, the intact files it flags, the damaged copies it catches
# and its time; then quorvel against the peers together on the files every
# peer reads clean. The caller has the arrays intact, cut, block and letters
# (one entry a file), the folder $work, and tool_flags TOOL FILE, which
# prints 1 when TOOL flags FILE and 0 when not.
# usage: peer_table TOOL... (quorvel first)
peer_table() {
  printf '| tool | intact flagged (of %d) | cut at 60 %% caught | 16 bytes of 0xFF caught | 16 letters caught | time |\n' ${#intact[@]}
  printf '|---|---|---|---|---|---|\n'
  # Each tool's verdict per copy, one line a file, in verdicts.txt.
  rm -f "$work/verdicts.txt"
  any_a=() any_c=() any_b=() any_l=()
  for tool in "$@"; do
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
}
