#!/usr/bin/env bash
# The kinds of media file that the default configuration sends to MediaCheck
# beyond the usual ones (camcorder, Blu-ray and TV recordings, DVD rips,
# Apple and surround audio ...): for each, a short file made here with
# FFmpeg is clean in both test modes, and damaged copies of it have errors:
# cut short in both, with bytes changed in the middle (which the quick test
# does not decode) in the full test.
# Text files that share an extension with a kind (TypeScript's .ts and .mts)
# are no problem: clean, with nothing on the problem report.
#   media_kinds_test.sh QUORVEL CONFIG
set -euo pipefail
quorvel=$1 config=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
config_dir=$(cd "$(dirname "$config")" && pwd)
modpath=$(sed -n 's/^ModPath *= *//p' "$config")
modules=$(cd "$config_dir" && cd "$modpath" && pwd)
sed -e "s|^ModPath *=.*|ModPath = $modules|" \
  -e 's/^PartialSeconds *=.*/PartialSeconds = 1/' "$config" \
  >"$scratch/quorvel.ini"

ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
video=(-f lavfi -i testsrc2=size=160x120:rate=25:duration=4)
audio=(-f lavfi -i sine=frequency=440:duration=4:sample_rate=48000)
mkdir "$scratch/intact" "$scratch/damaged" "$scratch/text"

# file name | what FFmpeg writes (after the inputs) | samples without
# redundancy (PCM: bytes changed in the middle are valid samples)
kinds="
clip.ts    | -c:v mpeg2video -c:a mp2 -f mpegts                    | no
clip.trp   | -c:v libx264 -c:a ac3 -f mpegts                       | no
clip.m2ts  | -c:v libx264 -c:a ac3 -f mpegts -mpegts_m2ts_mode 1   | no
clip.mts   | -c:v libx264 -c:a ac3 -f mpegts -mpegts_m2ts_mode 1   | no
clip.vob   | -c:v mpeg2video -c:a ac3 -f vob                       | no
clip.divx  | -c:v mpeg4 -vtag DIVX -c:a libmp3lame -f avi          | no
clip.f4v   | -c:v libx264 -c:a aac -f mp4                          | no
clip.rmvb  | -c:v rv20 -c:a ac3 -f rm                              | no
clip.ogm   | -c:v libtheora -c:a libvorbis -f ogg                  | no
clip.dv    | -t 1 -c:v dvvideo -s 720x576 -r 25 -pix_fmt yuv420p -ac 2 -c:a pcm_s16le -f dv | no
tone.m4r   | -vn -c:a aac -f ipod                                  | no
tone.caf   | -vn -c:a alac -f caf                                  | no
pcm.caf    | -vn -c:a pcm_s16le -f caf                             | yes
tone.eac3  | -vn -c:a eac3 -f eac3                                 | no
tone.mpa   | -vn -c:a mp2 -f mp2                                   | no
tone.w64   | -vn -c:a pcm_s16le -f w64                             | yes
tone.au    | -vn -c:a pcm_s16be -f au                              | yes
"
cuts=0 noises=0
while IFS='|' read -r name args pcm; do
  name=$(echo $name) pcm=$(echo $pcm)
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086 # the table's arguments are words
  "${ff[@]}" "${video[@]}" "${audio[@]}" $args "$scratch/intact/$name"
  size=$(stat -c %s "$scratch/intact/$name")
  stem=${name%.*} ext=${name##*.}
  # Cuts at odd places, so that they do not fall between two frames.
  head -c $((size * 60 / 100 + 77)) "$scratch/intact/$name" \
    >"$scratch/damaged/$stem.cut60.$ext"
  head -c $((size - 1001)) "$scratch/intact/$name" \
    >"$scratch/damaged/$stem.less1001.$ext"
  cuts=$((cuts + 2))
  if [ "$pcm" = no ]; then
    cp "$scratch/intact/$name" "$scratch/damaged/$stem.noise.$ext"
    perl -e 'srand(7); print map { chr(int(rand(256))) } 1 .. 2048' |
      dd of="$scratch/damaged/$stem.noise.$ext" \
      bs=1 seek=$((size / 2)) conv=notrunc status=none
    noises=$((noises + 1))
  fi
done <<<"$kinds"

# A TV recording starts where the recorder tuned in: in the middle of a
# group of pictures (an open one, whose first pictures refer to earlier
# ones). What was never recorded is no damage; a cut at the end still is.
"${ff[@]}" "${video[@]}" "${audio[@]}" -c:v libx264 \
  -x264-params keyint=25:open-gop=1 -c:a mp2 -f mpegts "$scratch/whole.ts"
tail -c +$((188 * 97 + 1)) "$scratch/whole.ts" >"$scratch/intact/tuned-in.ts"
size=$(stat -c %s "$scratch/intact/tuned-in.ts")
head -c $((size * 60 / 100 + 77)) "$scratch/intact/tuned-in.ts" \
  >"$scratch/damaged/tuned-in.cut60.ts"
cuts=$((cuts + 1))

# Sources and Qt translations named like transport streams.
printf 'import { tone } from "./tone";\n\nexport const rate: number = 48000;\n' \
  >"$scratch/text/player.ts"
printf 'export default function play(): void {\n\tconsole.log("\\f");\r\n}\n' \
  >"$scratch/text/play.mts"
printf '<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE TS>\n<TS version="2.1" language="de_DE">\n</TS>\n' \
  >"$scratch/text/app_de.ts"
# A truncated transport stream that starts like text (a sync byte is "G"):
# still damage.
head -c 2 "$scratch/intact/clip.ts" >"$scratch/damaged/two-bytes.cut.ts"
cuts=$((cuts + 1))

status=0
fail() {
  echo "FAIL: $*"
  status=1
}
intact=$(ls "$scratch/intact" | wc -l)
for mode in quick full; do
  flags=() expected=$cuts damage='/damaged/.*[.]\(cut\|less\)'
  if [ "$mode" = full ]; then
    flags=(--full) expected=$((cuts + noises)) damage=/damaged/
  fi
  "$quorvel" -c "$scratch/quorvel.ini" "${flags[@]}" -j4 --format jsonl \
    "$scratch/intact" "$scratch/damaged" >"$scratch/$mode.jsonl" || true
  clean=$(grep '/intact/' "$scratch/$mode.jsonl" |
    grep -c '"errors":0,.*"outcome":"clean".*"warnings":0' || true)
  caught=$(grep "$damage" "$scratch/$mode.jsonl" |
    grep -c '"outcome":"errors"' || true)
  echo "$mode: $clean of $intact intact files clean, $caught of $expected" \
    "damaged files with errors"
  if [ "$clean" -ne "$intact" ] || [ "$caught" -ne "$expected" ]; then
    grep '/intact/' "$scratch/$mode.jsonl" | grep -v '"outcome":"clean"' || true
    grep "$damage" "$scratch/$mode.jsonl" | grep -v '"outcome":"errors"' ||
      true
    fail "$mode test"
  fi
  # The text files: no problem, exit status 0, nothing in the quiet report.
  if ! quiet=$("$quorvel" -c "$scratch/quorvel.ini" "${flags[@]}" -q \
    "$scratch/text" 2>/dev/null); then
    fail "$mode: text files named .ts make the exit status non-zero"
  fi
  if echo "$quiet" | grep -q 'text/'; then
    fail "$mode: text files reported: $quiet"
  fi
  "$quorvel" -c "$scratch/quorvel.ini" "${flags[@]}" --format jsonl \
    "$scratch/text" >"$scratch/text-$mode.jsonl" 2>/dev/null || true
  text_clean=$(grep -c '"outcome":"clean"' "$scratch/text-$mode.jsonl" || true)
  [ "$text_clean" -eq 3 ] || fail "$mode: $text_clean of 3 text files clean"
done

# Real media in the wrong name is still told: an MPEG audio file named .ts.
cp "$scratch/intact/tone.mpa" "$scratch/text/tone.ts"
report=$("$quorvel" -c "$scratch/quorvel.ini" --format jsonl \
  "$scratch/text/tone.ts" 2>/dev/null || true)
echo "$report" | grep -q '"outcome":"warnings"' &&
  echo "$report" | grep -q 'not MPEG-TS' ||
  fail "MPEG audio named .ts: $report"
exit "$status"
