#!/usr/bin/env bash
# Makes a small music and video collection as real taggers, rippers and
# encoders write it, and damaged copies of every file, into OUTPUT (made
# scratch material: nothing here is kept in the tree).
#
#   scripts/make-real-collection.sh OUTPUT [SECONDS]
#
# OUTPUT/intact/   30-40 s tracks (SECONDS, default 35) with embedded covers
#                  and tags: MP3 with ID3v2.3 JPEG and ID3v2.4 PNG pictures,
#                  M4A with a cover, FLAC with a PICTURE block, Matroska audio
#                  with a cover attachment, faststart MP4, Ogg Vorbis and Opus
#                  with tags, Matroska video with a cover attachment; and
#                  files from several encoders (lame, sox, flac, oggenc,
#                  opusenc and FFmpeg's own encoders).
# OUTPUT/damaged/  each intact file cut at 90 % and 99 % of its size, and
#                  without its last 1000 bytes (NAME.cut90.EXT, NAME.cut99.EXT,
#                  NAME.less1000.EXT).
# Encoders that are not installed are skipped with a note.
set -euo pipefail
out=${1:?usage: make-real-collection.sh OUTPUT [SECONDS]}
seconds=${2:-35}
intact=$out/intact
damaged=$out/damaged
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$intact" "$damaged"

ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
have() { command -v "$1" >/dev/null 2>&1; }

# Music-like material: a chord that moves, with a little noise.
sox -n -r 44100 -c 2 -b 16 "$work/music.wav" \
  synth "$seconds" sine 220-440 sine 330-660 synth "$seconds" pinknoise \
  amod 0.1 gain -8
sox "$work/music.wav" -r 48000 "$work/music48.wav"
# Covers: a JPEG and a PNG picture of the test pattern.
"${ff[@]}" -f lavfi -i testsrc2=size=300x300:rate=1 -frames:v 1 \
  "$work/cover.jpg"
"${ff[@]}" -f lavfi -i testsrc2=size=240x240:rate=1 -frames:v 1 \
  "$work/cover.png"
tags=(-metadata title="Moving chord" -metadata artist="Test Ensemble"
      -metadata album="Real collection" -metadata track=3)
cover_jpg=(-i "$work/cover.jpg" -map 0:a -map 1:v -c:v copy
           -disposition:v attached_pic -metadata:s:v title="Album cover"
           -metadata:s:v comment="Cover (front)")
cover_png=(-i "$work/cover.png" -map 0:a -map 1:v -c:v copy
           -disposition:v attached_pic -metadata:s:v comment="Cover (front)")

# MP3: lame's own tool, ID3v2.3 with a JPEG cover (CBR), and FFmpeg with
# ID3v2.4 and a PNG cover (VBR, with the Xing header).
if have lame; then
  lame --quiet -b 192 --tt "Moving chord" --ta "Test Ensemble" \
    "$work/music.wav" "$work/lame.mp3"
  "${ff[@]}" -i "$work/lame.mp3" "${cover_jpg[@]}" -c:a copy \
    -id3v2_version 3 "$intact/lame-cbr-id3v23-jpeg.mp3"
  lame --quiet -V 2 --ti "$work/cover.jpg" --tt "Moving chord" \
    "$work/music.wav" "$intact/lame-vbr-cover.mp3"
else
  echo "lame not installed: its files are skipped" >&2
fi
"${ff[@]}" -i "$work/music.wav" "${cover_png[@]}" -c:a libmp3lame -q:a 4 \
  -id3v2_version 4 "${tags[@]}" "$intact/ffmpeg-vbr-id3v24-png.mp3"
# M4A (AAC, FFmpeg's encoder) with a JPEG cover and the index in front.
"${ff[@]}" -i "$work/music.wav" "${cover_jpg[@]}" -c:a aac -b:a 128k \
  -movflags +faststart "${tags[@]}" "$intact/aac-cover.m4a"
# FLAC from flac itself, with a PICTURE block, and from FFmpeg's encoder.
flac --totally-silent --force -5 --picture="$work/cover.jpg" \
  -T TITLE="Moving chord" -T ARTIST="Test Ensemble" \
  -o "$intact/flac-picture.flac" "$work/music.wav"
"${ff[@]}" -i "$work/music.wav" -c:a flac "${tags[@]}" \
  "$intact/ffmpeg-flac.flac"
# Matroska audio with a cover attachment.
"${ff[@]}" -i "$work/music.wav" -attach "$work/cover.jpg" \
  -metadata:s:t mimetype=image/jpeg -metadata:s:t filename=cover.jpg \
  -c:a libvorbis -q:a 4 "${tags[@]}" "$intact/vorbis-attachment.mka"
# Ogg Vorbis and Opus with tags, from the reference tools and from FFmpeg.
if have oggenc; then
  oggenc --quiet -q 4 -t "Moving chord" -a "Test Ensemble" -l "Album" \
    -o "$intact/oggenc-tags.ogg" "$work/music.wav"
fi
if have opusenc; then
  opusenc --quiet --bitrate 96 --title "Moving chord" \
    --artist "Test Ensemble" --picture "$work/cover.jpg" \
    "$work/music48.wav" "$intact/opusenc-picture.opus"
fi
"${ff[@]}" -i "$work/music.wav" -c:a libvorbis -q:a 3 "${tags[@]}" \
  "$intact/ffmpeg-vorbis-tags.ogg"
"${ff[@]}" -i "$work/music48.wav" -c:a libopus -b:a 96k "${tags[@]}" \
  "$intact/ffmpeg-opus-tags.opus"
# sox's own writers: WAV and AIFF.
sox "$work/music.wav" "$intact/sox.wav"
sox "$work/music.wav" "$intact/sox.aiff"
# FFmpeg's own encoders in their usual containers.
"${ff[@]}" -i "$work/music.wav" -c:a mp2 -b:a 192k "$intact/ffmpeg.mp2"
"${ff[@]}" -i "$work/music.wav" -c:a ac3 -b:a 192k "$intact/ffmpeg.ac3"
"${ff[@]}" -i "$work/music.wav" -c:a wmav2 -b:a 128k "${tags[@]}" \
  "$intact/ffmpeg.wma"
"${ff[@]}" -i "$work/music.wav" -c:a adpcm_ms "$intact/ffmpeg-adpcm.wav"
# Video: faststart MP4 (H.264 and AAC), and Matroska (H.264 and Vorbis)
# with a cover attachment and a subtitle stream.
vseconds=$((seconds < 30 ? seconds : 30))
printf '1\n00:00:01,000 --> 00:00:04,000\nHello\n\n2\n00:00:10,000 --> 00:00:12,000\nAgain\n' \
  >"$work/subtitles.srt"
"${ff[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25:duration=$vseconds" \
  -i "$work/music.wav" -map 0:v -map 1:a -shortest -c:v libx264 \
  -preset veryfast -crf 28 -pix_fmt yuv420p -c:a aac -b:a 96k \
  -movflags +faststart "${tags[@]}" "$intact/h264-faststart.mp4"
"${ff[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25:duration=$vseconds" \
  -i "$work/music.wav" -i "$work/subtitles.srt" -map 0:v -map 1:a -map 2:s \
  -shortest -attach "$work/cover.jpg" -metadata:s:t mimetype=image/jpeg \
  -metadata:s:t filename=cover.jpg -c:v libx264 -preset veryfast -crf 28 \
  -pix_fmt yuv420p -c:a libvorbis -q:a 3 -c:s srt "${tags[@]}" \
  "$intact/h264-cover-subtitles.mkv"

for file in "$intact"/*; do
  name=$(basename "$file")
  stem=${name%.*} ext=${name##*.}
  size=$(stat -c %s "$file")
  head -c $((size * 90 / 100)) "$file" >"$damaged/$stem.cut90.$ext"
  head -c $((size * 99 / 100)) "$file" >"$damaged/$stem.cut99.$ext"
  head -c $((size - 1000)) "$file" >"$damaged/$stem.less1000.$ext"
done
echo "made $(ls "$intact" | wc -l) intact and $(ls "$damaged" | wc -l)" \
  "damaged files in $out"
