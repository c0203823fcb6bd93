#!/usr/bin/env bash
# MediaCheck against ffmpeg on media files that other people's tools made:
# downloads Debian packages (apt-get download, unpacked with dpkg-deb -x; no
# downloaded code is run), takes every file of the kinds that the default
# configuration sends to MediaCheck, once per content, and makes three
# damaged copies of each file that ffmpeg reads cleanly: cut at half, 512
# bytes overwritten in the middle, the first 64 bytes zeroed. Then runs
# quorvel in quick and full mode and "ffmpeg -v error -i F -f null -" over
# them, side by side. Needs the package mirror; not for CI.
#
#   bench/real_media.sh BUILD_DIR CACHE_DIR [PACKAGE...]
#
# With BASELINE_BUILD set to another build folder, that build's quorvel runs
# over the same set too, and its table follows (before and after a change).
#
# A false alarm is an error from quorvel on an intact file that ffmpeg reads
# without a word; a miss is a damaged copy that ffmpeg reports and quorvel
# finds no error in. Prints the table per kind (extension).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: bench/real_media.sh BUILD_DIR CACHE_DIR [PACKAGE...]}
cache=${2:?usage: bench/real_media.sh BUILD_DIR CACHE_DIR [PACKAGE...]}
shift 2
packages=("$@")
if [ ${#packages[@]} -eq 0 ]; then
  packages=(asterisk-core-sounds-en-g722 asterisk-core-sounds-en-gsm
    asterisk-core-sounds-en-wav asterisk-core-sounds-fr-g722
    asterisk-core-sounds-fr-gsm asterisk-moh-opsound-g722
    asterisk-moh-opsound-gsm asterisk-moh-opsound-wav
    asterisk-prompt-it-menardi-gsm freedroid-data pingus-data
    pekka-kana-2-data gl-117-data biniax2-data bomberclone-data rafkill-data
    circuslinux-data njam-data xine-ui triplea asc-music scratch vonsh
    pangzero pink-pony-data)
fi
config="$build/share/quorvel/quorvel.ini"
[ -x "$build/bin/quorvel" ] || { echo "no $build/bin/quorvel: build the project first" >&2; exit 1; }

# The extensions of the MediaCheck line of the configuration.
extensions=$(grep -E '^MediaCheck[^=]*=' "$config" | cut -d= -f2 |
  tr ' ' '\n' | sed -n 's/^\*\.//p' | sort -u)

mkdir -p "$cache/debs" "$cache/unpacked"
set_dir="$cache/set"
rm -rf "$set_dir"
mkdir -p "$set_dir/intact" "$set_dir/damaged"
declare -A seen=()
for package in "${packages[@]}"; do
  deb=$(find "$cache/debs" -name "${package}_*.deb" | head -n 1)
  if [ -z "$deb" ]; then
    (cd "$cache/debs" && apt-get download "$package" >/dev/null 2>&1) ||
      { echo "cannot download $package" >&2; continue; }
    deb=$(find "$cache/debs" -name "${package}_*.deb" | head -n 1)
  fi
  [ -d "$cache/unpacked/$package" ] ||
    dpkg-deb -x "$deb" "$cache/unpacked/$package"
  while IFS= read -r -d '' file; do
    extension=${file##*.}
    extension=${extension,,}
    grep -qx "$extension" <<<"$extensions" || continue
    sum=$(sha256sum "$file" | cut -c1-16)
    [ -z "${seen[$sum]:-}" ] || continue
    seen[$sum]=1
    cp "$file" "$set_dir/intact/$package-$sum.$extension"
  done < <(find "$cache/unpacked/$package" -type f -print0)
done

# ffmpeg's verdict on each file, six at a time: 1 when it says anything.
peer_verdicts() {  # peer_verdicts FILE... (prints "VERDICT PATH" lines)
  printf '%s\0' "$@" | xargs -0 -n 1 -P 6 sh -c \
    'if out=$(ffmpeg -nostdin -v error -i "$1" -f null - 2>&1) &&
        [ -z "$out" ]; then echo "0 $1"; else echo "1 $1"; fi' sh
}
declare -A peer=()
while read -r verdict path; do peer[$path]=$verdict; done < <(
  peer_verdicts "$set_dir"/intact/*)

# Fixed "random" bytes, so that the copies are the same every run.
garbage="$cache/garbage.bin"
head -c 512 /dev/zero | tr '\0' '\245' >"$garbage"
for file in "$set_dir"/intact/*; do
  [ "${peer[$file]}" -eq 0 ] || continue
  name=$(basename "$file")
  size=$(stat -c %s "$file")
  head -c $((size / 2)) "$file" >"$set_dir/damaged/cut-$name"
  cp "$file" "$set_dir/damaged/middle-$name"
  dd if="$garbage" of="$set_dir/damaged/middle-$name" bs=1 \
    seek=$((size / 2)) conv=notrunc status=none
  cp "$file" "$set_dir/damaged/header-$name"
  dd if=/dev/zero of="$set_dir/damaged/header-$name" bs=1 count=64 \
    conv=notrunc status=none
done
while read -r verdict path; do peer[$path]=$verdict; done < <(
  peer_verdicts "$set_dir"/damaged/*)

report() {  # report BUILD_DIR: quorvel's run and the table
  local quorvel="$1/bin/quorvel" config="$1/share/quorvel/quorvel.ini"
  local -A quick=() full=()
  local path outcome quick_start quick_end full_end
  quick_start=$(date +%s.%N)
  while IFS=, read -r path outcome _; do quick[$path]=$outcome; done < <(
    "$quorvel" -c "$config" -j6 --format csv "$set_dir" 2>/dev/null |
      tail -n +2)
  quick_end=$(date +%s.%N)
  while IFS=, read -r path outcome _; do full[$path]=$outcome; done < <(
    "$quorvel" -c "$config" -j6 --full --format csv "$set_dir" 2>/dev/null |
      tail -n +2)
  full_end=$(date +%s.%N)
  awk -v build="$1" -v packages=${#packages[@]} -v a="$quick_start" \
    -v b="$quick_end" -v c="$full_end" \
    -v files="$(find "$set_dir" -type f | wc -l)" 'BEGIN {
      printf "%s: %d files from %d packages; quorvel -j6 quick %.1f s, full %.1f s\n",
        build, files, packages, b - a, c - b }'
  echo "| kind | intact | ffmpeg reports | false alarms quick / full | damaged | caught ffmpeg | caught quick / full | misses quick / full |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  local extension file q f intact peer_intact alarm_quick alarm_full damaged
  local peer_damaged caught_quick caught_full miss_quick miss_full
  for extension in $extensions; do
    intact=0 peer_intact=0 alarm_quick=0 alarm_full=0
    damaged=0 peer_damaged=0 caught_quick=0 caught_full=0 miss_quick=0
    miss_full=0
    for file in "$set_dir"/intact/*."$extension" \
      "$set_dir"/damaged/*."$extension"; do
      [ -e "$file" ] || continue
      q=${quick[$file]:-none} f=${full[$file]:-none}
      if [[ $file == */intact/* ]]; then
        intact=$((intact + 1))
        if [ "${peer[$file]}" -eq 1 ]; then
          peer_intact=$((peer_intact + 1))
          continue
        fi
        [ "$q" != errors ] || { alarm_quick=$((alarm_quick + 1)); echo "$1: false alarm (quick): $file" >&2; }
        [ "$f" != errors ] || { alarm_full=$((alarm_full + 1)); echo "$1: false alarm (full): $file" >&2; }
      else
        damaged=$((damaged + 1))
        [ "${peer[$file]}" -eq 0 ] || peer_damaged=$((peer_damaged + 1))
        [ "$q" != errors ] || caught_quick=$((caught_quick + 1))
        [ "$f" != errors ] || caught_full=$((caught_full + 1))
        if [ "${peer[$file]}" -eq 1 ] && [ "$q" != errors ]; then
          miss_quick=$((miss_quick + 1))
          echo "$1: miss (quick): $file" >&2
        fi
        if [ "${peer[$file]}" -eq 1 ] && [ "$f" != errors ]; then
          miss_full=$((miss_full + 1))
          echo "$1: miss (full): $file" >&2
        fi
      fi
    done
    [ "$intact" -gt 0 ] || continue
    echo "| .$extension | $intact | $peer_intact | $alarm_quick / $alarm_full | $damaged | $peer_damaged | $caught_quick / $caught_full | $miss_quick / $miss_full |"
  done
}

report "$build"
if [ -n "${BASELINE_BUILD:-}" ]; then
  echo
  report "$BASELINE_BUILD"
fi
