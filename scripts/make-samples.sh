#!/usr/bin/env bash
# Makes the demo samples of the README (examples/samples/): for each shipped
# module an intact file or two and damaged copies of them, a few KB each.
# The intact files come from the test data (run scripts/make-test-media.sh,
# make-test-images.sh, make-test-archives.sh first); the FLAC tone is
# encoded here (sox, flac), the ZIPs are made with zip. Their notes are in
# examples/samples.md. Contents are deterministic; existing files are kept
# unless --force is given.
set -euo pipefail
cd "$(dirname "$0")/.."

force=0
[ "${1:-}" = "--force" ] && force=1

samples=examples/samples
mkdir -p "$samples"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fresh() {  # fresh OUTPUT: whether OUTPUT is to be made
  [ "$force" -eq 1 ] || [ ! -s "$1" ]
}
made() { echo "made $1 ($(stat -c %s "$1") bytes)"; }

intact() {  # intact SOURCE NAME
  local output=$samples/$2
  fresh "$output" || return 0
  cp "$1" "$output"
  made "$output"
}

# damage NAME KIND: a damaged copy of the intact sample NAME, STEM-KIND.EXT.
damage() {
  local source=$samples/$1 kind=$2 output size
  output=$samples/${1%.*}-$kind.${1##*.}
  fresh "$output" || return 0
  size=$(stat -c %s "$source")
  case $kind in
    truncated) head -c $((size * 6 / 10)) "$source" >"$output" ;;
    zeroed-header)
      cp "$source" "$output"
      dd if=/dev/zero of="$output" bs=1 count=64 conv=notrunc status=none ;;
    garbage-middle)
      cp "$source" "$output"
      # Fixed "random" bytes, so that the sample is the same every time.
      head -c 512 /dev/zero | tr '\0' '\245' |
        dd of="$output" bs=1 seek=$((size / 2)) conv=notrunc status=none ;;
  esac
  made "$output"
}

# MediaCheck: an MP3 and an MP4 (the test media's).
for name in tone.mp3 clip.mp4; do
  intact "testdata/media/$name" "$name"
  for kind in truncated zeroed-header garbage-middle; do damage "$name" "$kind"; done
done

# FlacCheck: 1 s of a 440 Hz tone, 8 kHz mono, with its MD5 signature.
if fresh "$samples/tone.flac"; then
  sox -R -D -n -r 8000 -c 1 -b 16 "$work/tone.wav" synth 1 sine 440 gain -6
  flac -s -8 --no-padding -f -o "$samples/tone.flac" "$work/tone.wav"
  made "$samples/tone.flac"
fi
for kind in truncated garbage-middle; do damage tone.flac "$kind"; done

# ImageCheck: a PNG and a JPEG (the test images').
intact testdata/images/png/png_palette.png picture.png
intact testdata/images/jpeg/baseline.jpg photo.jpg
damage picture.png garbage-middle
damage photo.jpg truncated

# PdfCheck: a few pages of text (the test PDFs').
intact testdata/pdf/sample.pdf letter.pdf
damage letter.pdf truncated
damage letter.pdf garbage-middle

# ArchiveCheck: an intact ZIP of pictures, one of which is damaged (seen with
# --into-archives), and a copy of the ZIP with garbage in a member's
# compressed data.
if fresh "$samples/pictures.zip"; then
  mkdir -p "$work/pictures"
  cp "$samples/picture.png" "$work/pictures/intact.png"
  cp "$samples/photo.jpg" "$work/pictures/intact.jpg"
  cp "$samples/photo-truncated.jpg" "$work/pictures/cut-short.jpg"
  touch -d @1700000000 "$work/pictures"/*
  rm -f "$samples/pictures.zip"
  (cd "$work/pictures" && zip -q -X -9 "$OLDPWD/$samples/pictures.zip" \
    intact.png intact.jpg cut-short.jpg)
  made "$samples/pictures.zip"
fi
damage pictures.zip garbage-middle
