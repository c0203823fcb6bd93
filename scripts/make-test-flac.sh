#!/usr/bin/env bash
# Makes the small FLAC files in testdata/flac. Run once; the outputs are
# committed, so the build needs neither sox nor flac.
#   stereo16.flac  1 s, 44.1 kHz, 16 bit, 2 channels
#   mono24.flac    1 s, 48 kHz, 24 bit, 1 channel
#   no_md5.flac    stereo16.flac with the MD5 signature in STREAMINFO zeroed
#                  (flac always writes one)
set -euo pipefail
cd "$(dirname "$0")/.."
out=testdata/flac
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A chord with a little noise, so that the encoder has real work to do.
sox -n -r 44100 -c 2 -b 16 "$work/stereo16.wav" \
  synth 1 sine 440 sine 554 synth 1 pinknoise amod 0.05 gain -6
sox -n -r 48000 -c 1 -b 24 "$work/mono24.wav" \
  synth 1 sine 220-880 synth 1 pinknoise amod 0.05 gain -6

flac --totally-silent --force -8 --no-padding -o "$out/stereo16.flac" \
  "$work/stereo16.wav"
flac --totally-silent --force -8 --no-padding -o "$out/mono24.flac" "$work/mono24.wav"

# STREAMINFO follows "fLaC" and its 4-byte block header; its last 16 bytes,
# at file offset 26, are the MD5 signature.
cp "$out/stereo16.flac" "$out/no_md5.flac"
dd if=/dev/zero of="$out/no_md5.flac" bs=1 seek=26 count=16 conv=notrunc \
  status=none

ls -l "$out"
