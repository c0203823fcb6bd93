#!/usr/bin/env bash
# Soak test: bad input never crashes, hangs or leaks. Runs build/bin/quorvel
# with the default configuration over many generated files (tiny, empty,
# damaged, random, ignored and unknown ones, then damaged media), with -j N
# and with --isolate, watching the process's peak resident size and open
# descriptors; then checks a short run for leaks under valgrind (full soak)
# and LeakSanitizer (when build-asan exists). See scripts/SOAK.md.
#
# Usage: scripts/soak.sh [--short]
#   default  100,256 small files and 15,360 media files (about 75 s here)
#   --short  57,840 small files and 15,360 media files, for CI (about 35 s)
# The files are made in a scratch folder under $TMPDIR (or /tmp), removed
# when the soak passes and kept for a look when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

mode=full
case "${1:-}" in
  "") ;;
  --short) mode=short ;;
  *) echo "usage: scripts/soak.sh [--short]" >&2; exit 2 ;;
esac

jobs=$(nproc)
# Folders of each set, and how many of them are made afresh; the others
# are hard-linked copies of those (the same bytes under more names).
if [ "$mode" = full ]; then
  small_dirs=104 small_made=26   # x ~960 files
  media_dirs=48 media_made=12    # x 320 files
  run_timeout=1800
else
  small_dirs=60 small_made=6
  media_dirs=48 media_made=4
  run_timeout=300
fi
# A run fails when its peak resident size at the end exceeds the one after
# the first files by more than this (see SOAK.md for the reasoning).
rss_margin_kb=8192
rss_margin_percent=20

# The whole tree: the shipped configuration names every module it builds.
cmake --build build -j"$jobs" > /dev/null
program=$source_dir/build/bin/quorvel

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-soak.XXXXXX")
failures=0
finish() {
  if ((failures == 0)); then
    rm -rf "$work"
  else
    echo "soak: files, reports and logs kept in $work" >&2
  fi
}
trap finish EXIT

fail() {
  echo "!! $*"
  failures=$((failures + 1))
}

# ---------------------------------------------------------------- inputs
# Everything below is deterministic: the "garbage" is gzip output of a
# counting sequence (dense, irregular bytes), taken at offsets that depend on
# the folder's number.
garbage=$work/garbage
seq 1 4000000 | gzip -1 -n > "$garbage"
garbage_size=$(stat -c %s "$garbage")

# garbage_at SEED COUNT: COUNT garbage bytes starting at a place SEED picks.
garbage_at() {
  dd if="$garbage" iflag=skip_bytes,count_bytes bs=64K status=none \
    skip=$(( ($1 * 104729) % (garbage_size - $2 - 1) )) count="$2"
}

media_sources=(testdata/media/* testdata/flac/*)

# Starts of files as their readers expect them, in hex, each followed by
# garbage: deeper paths than plain noise reaches.
magic_hex=(
  "494433030000000000"               # ID3v2 tag
  "664c614300000022"                 # fLaC + STREAMINFO header
  "52494646ffff000057415645666d7420" # RIFF WAVE fmt
  "4f676753000200000000"             # Ogg page
  "000000186674797069736f6d"         # MP4 ftyp isom
  "1a45dfa3"                         # Matroska EBML
  "52494646000100004156492020"       # RIFF AVI
  "fffb9064"                         # MPEG audio frame
)
magic_ext=(mp3 flac wav ogg mp4 mkv avi mp3)

# A folder of about 960 small files of every kind, the mix the same in
# every folder so that the start and the end of a run see alike inputs.
make_small_dir() {
  local n=$1 dir=$2 i ext size k
  mkdir -p "$dir"
  # Empty files: media, FLAC, ignored and unknown names.
  local empty=()
  for i in $(seq -w 0 14); do
    for ext in mp3 flac mp4 mkv wav ogg opus avi txt jpg xyz; do
      empty+=("$dir/e$i.$ext")
    done
  done
  touch "${empty[@]}" "$dir/e-noext"
  # Random bytes under media names, 25 files per name, of a size per name.
  k=0
  for ext in mp3 flac mp4 mkv wav ogg opus avi m4a webm; do
    size=$(( (1 + (n + k) % 7) * (k * k * 37 + 1) % 4096 + 1 ))
    garbage_at $((n * 31 + k)) $((size * 25)) |
      split -b "$size" -d -a 2 --additional-suffix=".$ext" - "$dir/r$k-"
    k=$((k + 1))
  done
  # Known starts followed by garbage.
  for k in "${!magic_hex[@]}"; do
    size=$(( 24 + (n * 7 + k * 13) % 480 ))
    garbage_at $((n * 17 + k + 5)) $((size * 25)) | xxd -p |
      tr -d '\n' | fold -w $((size * 2)) | sed "s/^/${magic_hex[k]}/" |
      xxd -r -p | split -b $((size + ${#magic_hex[k]} / 2)) -d -a 2 \
        --additional-suffix=".${magic_ext[k]}" - "$dir/h$k-"
  done
  # Truncated starts of the test media, at lengths that vary by folder.
  k=0
  for source in "${media_sources[@]}"; do
    ext=${source##*.}
    for size in 1 16 $((100 + n)) $((700 + 3 * n)) $((2000 + 11 * n)) \
                $((4000 + 5 * n)); do
      head -c "$size" "$source" > "$dir/t$k-$size.$ext"
    done
    k=$((k + 1))
  done
  # Whole copies of the smallest test media.
  for i in $(seq -w 0 9); do
    cp testdata/media/tone-8khz.mp3 "$dir/c$i-tone.mp3"
    cp testdata/media/tone.ogg "$dir/c$i-tone.ogg"
    cp testdata/media/tone.opus "$dir/c$i-tone.opus"
  done
  # Text under ignored names.
  k=0
  for ext in txt nfo jpg png log cue m3u md5 sfv ini; do
    seq $((n * 1000 + k)) $((n * 1000 + k + 100 + k * 300)) > "$work/text"
    split -d -a 2 -n 15 --additional-suffix=".$ext" "$work/text" "$dir/i$k-"
    k=$((k + 1))
  done
  # Unknown names: garbage under names no pattern matches.
  k=0
  for ext in xyz doc bin dat mp3.bak flac~ "tar.gz" m4v.part; do
    garbage_at $((n * 13 + k + 101)) $((300 * 12)) |
      split -b 300 -d -a 2 --additional-suffix=".$ext" - "$dir/u$k-"
    k=$((k + 1))
  done
}

# damage SOURCE OUT KIND SEED: one damaged variant of SOURCE; SEED moves
# the place of the damage and picks its garbage.
damage() {
  local source=$1 out=$2 kind=$3 seed=$4 size
  size=$(stat -c %s "$source")
  local at=$(( size * (20 + seed % 60) / 100 ))
  case $kind in
    intact) cp "$source" "$out" ;;
    cut-quarter) head -c $((size / 4)) "$source" > "$out" ;;
    cut-half) head -c $((size / 2)) "$source" > "$out" ;;
    cut-late) head -c $((size * 9 / 10 - seed)) "$source" > "$out" ;;
    cut-last-byte) head -c $((size - 1)) "$source" > "$out" ;;
    header-only) head -c $((256 + seed % 512)) "$source" > "$out" ;;
    zero-head)
      cp "$source" "$out"
      dd if=/dev/zero of="$out" bs=64 count=1 conv=notrunc status=none ;;
    zero-4k)
      cp "$source" "$out"
      dd if=/dev/zero of="$out" bs=4096 count=1 conv=notrunc status=none ;;
    zero-middle)
      cp "$source" "$out"
      dd if=/dev/zero of="$out" bs=1 seek="$at" count=1024 conv=notrunc \
        status=none ;;
    garbage-middle | garbage-early | garbage-tail)
      local count=512
      case $kind in
        garbage-early) at=$(( size / 10 + seed )) count=256 ;;
        garbage-tail) at=$(( size - 700 - seed )) count=600 ;;
      esac
      cp "$source" "$out"
      garbage_at $((seed * 7 + size)) "$count" |
        dd of="$out" bs=1 seek="$at" conv=notrunc status=none ;;
    bytes-flipped)
      cp "$source" "$out"
      local p
      for p in 3 5 7 11 13; do
        printf '\xff\x00\xa5' |
          dd of="$out" bs=1 seek=$(( size * p / 17 + seed )) conv=notrunc \
            status=none
      done ;;
    garbage-appended)
      { cat "$source"; garbage_at $((seed + 3)) 2048; } > "$out" ;;
    doubled) cat "$source" "$source" > "$out" ;;
    spliced)
      { head -c $((size / 2)) "$source"
        tail -c $((size / 3)) "${media_sources[seed % ${#media_sources[@]}]}"
      } > "$out" ;;
  esac
}
damage_kinds=(intact cut-quarter cut-half cut-late cut-last-byte header-only
  zero-head zero-4k zero-middle garbage-middle garbage-early garbage-tail
  bytes-flipped garbage-appended doubled spliced)

make_media_dir() {
  local n=$1 dir=$2 k=0 source kind
  mkdir -p "$dir"
  for source in "${media_sources[@]}" examples/samples/*.mp3 \
                examples/samples/*.mp4; do
    for kind in "${damage_kinds[@]}"; do
      local name=${source##*/}
      damage "$source" "$dir/$k-$kind-$name" "$kind" $((n * 19 + k))
      k=$((k + 1))
    done
  done
}

echo "== soak ($mode): generating files in $work"
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
gen_start=$(now)
small_name() { echo "$work/small/d$(printf %03d "$1")"; }
media_name() { echo "$work/media/m$(printf %02d "$1")"; }
for ((n = 0; n < small_made; n++)); do
  make_small_dir "$n" "$(small_name "$n")"
done
for ((n = 0; n < media_made; n++)); do
  make_media_dir "$n" "$(media_name "$n")"
done
for ((n = small_made; n < small_dirs; n++)); do
  cp -al "$(small_name $((n % small_made)))" "$(small_name "$n")"
done
for ((n = media_made; n < media_dirs; n++)); do
  cp -al "$(media_name $((n % media_made)))" "$(media_name "$n")"
done
# For the leak checks: one media set and some of every small kind.
mkdir -p "$work/leak/d000"
cp -r "$work/media/m00" "$work/leak/"
cp "$work/small/d000/"{[cht],e0[01],i0-,u0-,r?-0}* "$work/leak/d000/"
small_files=$(find "$work/small" -type f | wc -l)
media_files=$(find "$work/media" -type f | wc -l)
leak_files=$(find "$work/leak" -type f | wc -l)
echo "generated $small_files small files, $media_files media files in $(since "$gen_start") s"

# ---------------------------------------------------------------- watching
# The process and its worker processes (with --isolate).
process_tree() {
  echo "$1"
  cat /proc/"$1"/task/*/children 2>/dev/null | tr ' ' '\n' | grep . || true
}
# "PEAK FDS PID=KB ...": the program's peak resident size, the open
# descriptors of it and its worker processes (with --isolate), and each
# worker's private resident memory (RssAnon; their peaks would count the
# shared libraries once per worker). A few processes per sample however
# many workers there are, so that even a run of two seconds is sampled
# often; a process gone meanwhile counts nothing.
sample() {
  local pid statuses=() fd_dirs=() fds
  for pid in $(process_tree "$1"); do
    statuses+=("/proc/$pid/status")
    fd_dirs+=("/proc/$pid/fd")
  done
  fds=$( (find "${fd_dirs[@]}" -mindepth 1 -maxdepth 1 2>/dev/null || true) |
    wc -l)
  (grep -H -e '^VmHWM:' -e '^RssAnon:' "${statuses[@]}" 2>/dev/null || true) |
    awk -F'[/: \t]+' -v main="$1" -v fds="$fds" '
      $3 == main && $5 == "VmHWM" { peak = $6 }
      $3 != main && $5 == "RssAnon" { workers = workers " " $3 "=" $6 }
      END { printf "%d %d%s\n", peak, fds, workers }'
}
# The number of the last folder the report has reached: the report names
# files in order, and every folder holds the same mix.
folder_reached() {
  tail -c 8192 "$1" 2>/dev/null | grep -aoE '/[dm][0-9]{2,3}/' | tail -1 |
    tr -dc 0-9 | sed 's/^0*\(.\)/\1/' || true
}

# check_growth WHAT START END: memory in kB may grow by the margin.
check_growth() {
  local allowed=$(($2 * rss_margin_percent / 100))
  ((allowed < rss_margin_kb)) && allowed=$rss_margin_kb
  (($3 - $2 <= allowed)) ||
    fail "$1 grew by $(($3 - $2)) kB, from $2 kB (allowed $allowed kB)"
}

# keep_lowest ARRAY "PID=KB ...": lowers each worker's figure in the
# associative ARRAY to the one sampled if that is lower.
keep_lowest() {
  local -n kept=$1
  local figure
  for figure in $2; do
    ((${figure#*=} < ${kept[${figure%=*}]:-${figure#*=} + 1})) &&
      kept[${figure%=*}]=${figure#*=}
  done
  return 0
}
sum_of() {
  local -n figures=$1
  local total=0 figure
  for figure in "${figures[@]}"; do total=$((total + figure)); done
  echo "$total"
}

# soak_run NAME TREE FOLDERS ARGS...: runs the program over the folder TREE
# of FOLDERS folders, samples it until it ends, and checks the figures.
soak_run() {
  local name=$1 tree=$2 folders=$3
  shift 3
  # The start figures are taken once a third of the folders is done: by then
  # every job has met every kind of file many times.
  local start_folder=$((folders / 3))
  local report=$work/$name.report log=$work/$name.log
  local files empty
  files=$(find "$tree" -type f | wc -l)
  empty=$(find "$tree" -type f -empty | wc -l)
  local begin
  begin=$(now)
  "$program" -o "$report" "$@" "$tree" 2> "$log" &
  local pid=$!
  local deadline=$((SECONDS + run_timeout)) hung=0
  local start_sample="" last_sample="" current reached workers
  # What a worker holds at any one moment depends on the file it is testing
  # (a video's frames come and go), but what it keeps between files is what
  # a leak raises: so the workers' memory is the sum of each one's lowest
  # figure over a window of samples, from the start folder to half the
  # folders and over the last sixth of them.
  local start_window_ends=$((folders / 2))
  local end_window_starts=$((folders * 5 / 6))
  local -A start_lowest=() end_lowest=()
  while kill -0 "$pid" 2>/dev/null; do
    if ((SECONDS > deadline)); then
      hung=1
      kill -KILL "$pid"
      break
    fi
    current=$(sample "$pid")
    reached=$(folder_reached "$report")
    # The end figures are the last ones taken while files were still being
    # tested: not after the report's footer or summary, when the checkers go (nor once
    # the program is gone: its peak then reads 0).
    if [ -n "$reached" ] && ((reached >= start_folder)) &&
       [ "${current%% *}" != 0 ] &&
       ! tail -n 1 "$report" 2>/dev/null |
         grep -aqE '^(Finished |quorvel: [0-9]+ files? tested)'; then
      [ -z "$start_sample" ] && start_sample=$current
      last_sample=$current
      read -r _ _ workers <<< "$current"
      if ((reached < start_window_ends)); then
        keep_lowest start_lowest "$workers"
      elif ((reached >= end_window_starts)); then
        keep_lowest end_lowest "$workers"
      fi
    fi
    sleep 0.05
  done
  local status=0
  wait "$pid" || status=$?
  local end
  end=$(now)
  local summary
  summary=$(grep -aE '^quorvel: [0-9]+ files?: ' "$log" | tail -1 || true)
  local rss_start fds_start rss_end fds_end workers_start workers_end
  read -r rss_start fds_start _ <<< "${start_sample:-0 0}"
  read -r rss_end fds_end _ <<< "${last_sample:-0 0}"
  workers_start=$(sum_of start_lowest) workers_end=$(sum_of end_lowest)
  awk -v name="$name" -v files="$files" -v a="$begin" -v b="$end" \
      -v r0="$rss_start" -v r1="$rss_end" -v f0="$fds_start" -v f1="$fds_end" \
      -v w0="$workers_start" -v w1="$workers_end" -v status="$status" 'BEGIN {
    printf "%-14s %6d files %5.1f s %6.0f files/s  peak RSS %6d -> %6d kB  fds %3d -> %3d",
      name, files, b - a, files / (b - a), r0, r1, f0, f1
    if (w0 > 0) printf "  workers %6d -> %6d kB", w0, w1
    printf "  exit %d\n", status }'
  echo "               $summary"
  if ((hung)); then
    fail "$name: no end within ${run_timeout} s, killed"
  elif ((status != 1)); then
    fail "$name: exit status $status, expected 1 (files with errors found)"
    tail -5 "$log"
  fi
  # Only the program's own lines belong on standard error: no decoder
  # chatter, no sanitizer or crash report.
  if grep -avq '^quorvel: ' "$log"; then
    fail "$name: unexpected lines on standard error:"
    grep -av '^quorvel: ' "$log" | head -5
  fi
  # "N files: C clean, ..., U could not be read, F failed", N every file
  local counted unreadable failed
  read -r counted unreadable failed < <(sed -nE \
    's/.*: ([0-9]+) files?: .* ([0-9]+) could not be read, ([0-9]+) failed.*/\1 \2 \3/p' \
    <<< "$summary") || true
  if [ -z "${failed:-}" ]; then
    fail "$name: no summary line"
  else
    ((counted == files)) ||
      fail "$name: $files files given, but $counted counted"
    # Empty files are tested too (with no bytes): every file can be read.
    ((unreadable == 0 && failed == 0)) ||
      fail "$name: $unreadable files could not be read ($empty are empty), $failed failed"
  fi
  if [ -z "$start_sample" ] || [ -z "$last_sample" ]; then
    fail "$name: too quick to sample at the start and the end"
    return
  fi
  check_growth "$name: peak RSS" "$rss_start" "$rss_end"
  if [[ " $* " == *" --isolate "* ]]; then
    if ((workers_start == 0 || workers_end == 0)); then
      fail "$name: too quick to sample the workers at the start and the end"
    else
      check_growth "$name: workers' memory" "$workers_start" "$workers_end"
    fi
  fi
  # Each job holds at most the file it tests and, for the moment of one
  # line, the trace file, so a count more than two per job above the start
  # is descriptors left open (a leak over thousands of files is far more).
  ((fds_end <= fds_start + 2 * jobs)) ||
    fail "$name: open descriptors grew from $fds_start to $fds_end"
}

echo "== soak runs (-j $jobs)"
soak_run small "$work/small" "$small_dirs" -j "$jobs"
soak_run media "$work/media" "$media_dirs" -j "$jobs"
soak_run small-isolated "$work/small" "$small_dirs" -j "$jobs" --isolate
soak_run media-isolated "$work/media" "$media_dirs" -j "$jobs" --isolate

# ---------------------------------------------------------------- leaks
echo "== leak checks over $leak_files files"
if [ "$mode" = full ]; then
  status=0
  begin=$(now)
  valgrind --quiet --leak-check=full --error-exitcode=99 \
    --suppressions="$source_dir/scripts/soak.supp" \
    --log-file="$work/valgrind.log" \
    "$program" -j 1 -o "$work/valgrind.report" "$work/leak" \
    2> "$work/valgrind.stderr" || status=$?
  if ((status == 1)); then
    echo "valgrind: no leaks or memory errors ($(since "$begin") s)"
  else
    fail "valgrind: exit status $status (99: leaks or memory errors)"
    head -60 "$work/valgrind.log"
  fi
fi
if [ -x build-asan/bin/quorvel ]; then
  cmake --build build-asan -j"$jobs" > /dev/null
  status=0
  begin=$(now)
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    build-asan/bin/quorvel -j "$jobs" -o "$work/lsan.report" "$work/leak" \
    2> "$work/lsan.log" || status=$?
  if ((status == 1)) && ! grep -q 'Sanitizer' "$work/lsan.log"; then
    echo "LeakSanitizer: no leaks, nor ASan/UBSan findings ($(since "$begin") s)"
  else
    fail "LeakSanitizer: exit status $status"
    grep -A30 -m1 'Sanitizer' "$work/lsan.log" || tail -20 "$work/lsan.log"
  fi
else
  echo "LeakSanitizer: skipped, no build-asan/bin/quorvel" \
    "(cmake -S . -B build-asan -DQUORVEL_SANITIZE=ON)"
fi

if ((failures)); then
  echo "soak: $failures problem(s)"
  exit 1
fi
echo "soak: passed"
