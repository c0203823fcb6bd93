#!/usr/bin/env bash
# Makes the small media files that MediaCheck's tests and benchmarks use
# (testdata/media/); scripts/make-samples.sh makes the demo samples from them.
# Run it once; its outputs are kept in the tree. Contents are deterministic:
# sine tones and the test-pattern video, encoded single-threaded with
# bit-exact flags. Existing files are kept unless --force is given.
set -euo pipefail
cd "$(dirname "$0")/.."

force=0
[ "${1:-}" = "--force" ] && force=1

media=testdata/media
mkdir -p "$media"

ff=(ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1)
exact=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact
       -map_metadata -1)

make_file() {  # make_file OUTPUT COMMAND...
  local output=$1
  shift
  if [ "$force" -eq 1 ] || [ ! -s "$output" ]; then
    "$@" || { rm -f "$output"; exit 1; }
    echo "made $output ($(stat -c %s "$output") bytes)"
  fi
}

tone() {  # tone FREQUENCY SECONDS RATE
  echo "-f lavfi -i sine=frequency=$1:duration=$2:sample_rate=$3"
}

# An MP3 with a Xing/LAME header (written by the encoder on a seekable
# output), 3 s of 44.1 kHz mono.
# shellcheck disable=SC2046
make_file "$media/tone.mp3" "${ff[@]}" $(tone 440 3 44100) \
  -c:a libmp3lame -b:a 64k -write_xing 1 -id3v2_version 0 "${exact[@]}" \
  "$media/tone.mp3"
# An MPEG-2.5 layer III file (8 kHz), whose frames are measured otherwise.
# shellcheck disable=SC2046
make_file "$media/tone-8khz.mp3" "${ff[@]}" $(tone 400 2 8000) \
  -c:a libmp3lame -b:a 16k -id3v2_version 0 "${exact[@]}" \
  "$media/tone-8khz.mp3"
# A VBR MP3 without a Xing header: its duration is only a guess from the
# bit rate, which promises nothing about where the file ends.
# shellcheck disable=SC2046
make_file "$media/tone-vbr-noxing.mp3" "${ff[@]}" -f lavfi -i \
  'aevalsrc=if(lt(t\,1.5)\,0\,0.5*sin(2*PI*500*t)):s=44100:d=3' \
  -c:a libmp3lame -q:a 2 \
  -write_xing 0 -id3v2_version 0 "${exact[@]}" "$media/tone-vbr-noxing.mp3"
# PCM WAV, 2 s of 11.025 kHz mono 16 bit.
# shellcheck disable=SC2046
make_file "$media/tone.wav" "${ff[@]}" $(tone 660 2 11025) \
  -c:a pcm_s16le "${exact[@]}" "$media/tone.wav"
# Ogg Vorbis, 3 s of 22.05 kHz mono.
# shellcheck disable=SC2046
make_file "$media/tone.ogg" "${ff[@]}" $(tone 550 3 22050) \
  -c:a libvorbis -q:a 2 "${exact[@]}" "$media/tone.ogg"
# Ogg Opus, 2 s of 48 kHz mono.
# shellcheck disable=SC2046
make_file "$media/tone.opus" "${ff[@]}" $(tone 330 2 48000) \
  -c:a libopus -b:a 24k "${exact[@]}" "$media/tone.opus"
# MP4 with H.264 video and AAC audio, 2 s, the index at the front.
# shellcheck disable=SC2046
make_file "$media/clip.mp4" "${ff[@]}" \
  -f lavfi -i testsrc=size=160x120:rate=10:duration=2 $(tone 440 2 22050) \
  -c:v libx264 -preset veryfast -crf 30 -pix_fmt yuv420p -x264-params \
  threads=1 -c:a aac -b:a 32k -movflags +faststart "${exact[@]}" \
  "$media/clip.mp4"
# MP4 with HEVC video with B-frames, 1.5 s at 30 frames a second: the
# B-frames before 1 s follow the picture at 1 s in decoding order.
make_file "$media/clip-hevc.mp4" "${ff[@]}" \
  -f lavfi -i testsrc2=size=128x96:rate=30:duration=1.5 -c:v libx265 \
  -preset ultrafast -crf 40 -x265-params log-level=error:pools=none \
  -tag:v hvc1 -movflags +faststart "${exact[@]}" "$media/clip-hevc.mp4"
# MPEG-TS with H.264 video, 3 s at 10 frames a second, one keyframe only:
# a GOP longer than the quick test's windows, and no duration in a header.
make_file "$media/clip-long-gop.ts" "${ff[@]}" \
  -f lavfi -i testsrc2=size=160x120:rate=10:duration=3 -c:v libx264 \
  -preset veryfast -crf 30 -pix_fmt yuv420p \
  -x264-params threads=1:keyint=100:scenecut=0 "${exact[@]}" \
  "$media/clip-long-gop.ts"
# Matroska with H.264 video in open GOPs (a keyframe every 1.92 s), 3 s:
# pictures after the keyframe at 1.92 s refer to pictures before it.
make_file "$media/clip-open-gop.mkv" "${ff[@]}" \
  -f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -c:v libx264 \
  -preset veryfast -crf 40 -pix_fmt yuv420p -bf 3 \
  -x264-params threads=1:open-gop=1:keyint=48 "${exact[@]}" \
  "$media/clip-open-gop.mkv"
# Matroska with MPEG-4 video and Vorbis audio, 2 s.
# shellcheck disable=SC2046
make_file "$media/clip.mkv" "${ff[@]}" \
  -f lavfi -i testsrc=size=160x120:rate=10:duration=2 $(tone 880 2 22050) \
  -c:v mpeg4 -q:v 8 -c:a libvorbis -q:a 1 "${exact[@]}" "$media/clip.mkv"
# AVI with MPEG-4 video and MP3 audio, 2 s.
# shellcheck disable=SC2046
make_file "$media/clip.avi" "${ff[@]}" \
  -f lavfi -i testsrc=size=160x120:rate=10:duration=2 $(tone 220 2 22050) \
  -c:v mpeg4 -q:v 8 -c:a libmp3lame -b:a 32k "${exact[@]}" \
  "$media/clip.avi"

# Containers whose own structure MediaCheck checks, 1 s of 8 kHz mono each:
# AIFF, Wave64, RF64, MS-ADPCM WAV (with a fact chunk) and Windows Media.
for spec in "tone.aiff:-c:a pcm_s16be" "tone.w64:-c:a pcm_s16le" \
  "tone-rf64.wav:-c:a pcm_s16le -rf64 always" \
  "tone-adpcm.wav:-c:a adpcm_ms" "tone.wma:-c:a wmav2 -b:a 32k"; do
  name=${spec%%:*} options=${spec#*:}
  # shellcheck disable=SC2046,SC2086
  make_file "$media/$name" "${ff[@]}" $(tone 500 1 8000) $options \
    "${exact[@]}" "$media/$name"
done
# Headerless kinds, which only their name tells: G.722 (0.5 s of 16 kHz)
# and GSM (1 s of 8 kHz).
# shellcheck disable=SC2046
make_file "$media/tone.g722" "${ff[@]}" $(tone 500 0.5 16000) -c:a g722 \
  -f g722 "${exact[@]}" "$media/tone.g722"
# shellcheck disable=SC2046
make_file "$media/tone.gsm" "${ff[@]}" $(tone 500 1 8000) -f gsm \
  "${exact[@]}" "$media/tone.gsm"
# An MPEG-1 video elementary stream, 10 pictures of 64x48, as FFmpeg writes
# it (without the sequence end code that other writers put at the end).
make_file "$media/clip.mpv" "${ff[@]}" -f lavfi \
  -i testsrc=size=64x48:rate=25 -frames:v 10 -c:v mpeg1video \
  -f mpeg1video "${exact[@]}" "$media/clip.mpv"
# A small JPEG picture, for content that its name does not fit.
make_file "$media/picture.jpg" "${ff[@]}" -f lavfi \
  -i testsrc=size=64x48:rate=1 -frames:v 1 "${exact[@]}" "$media/picture.jpg"
# An MPEG transport stream whose timestamps start at 100 s, 4 s of MP2.
# shellcheck disable=SC2046
make_file "$media/tone-offset.ts" "${ff[@]}" $(tone 300 4 16000) -c:a mp2 \
  -b:a 32k -output_ts_offset 100 "${exact[@]}" "$media/tone-offset.ts"
# An MPEG program stream of 2 s of MP2.
# shellcheck disable=SC2046
make_file "$media/tone.mpg" "${ff[@]}" $(tone 300 2 32000) -c:a mp2 \
  -b:a 64k -f mpeg "${exact[@]}" "$media/tone.mpg"
# An MP3 whose frames carry a CRC-16 (lame's error protection), 2 s of
# 22.05 kHz mono.
if [ "$force" -eq 1 ] || [ ! -s "$media/tone-crc.mp3" ]; then
  sox -n -r 22050 -c 1 -b 16 "$media/tone-crc.wav" synth 2 sine 440 gain -6
  lame --quiet -p -b 32 "$media/tone-crc.wav" "$media/tone-crc.mp3"
  rm "$media/tone-crc.wav"
  echo "made $media/tone-crc.mp3 ($(stat -c %s "$media/tone-crc.mp3") bytes)"
fi
