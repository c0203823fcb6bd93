#!/usr/bin/env bash
# The clips of media_decode_threads_test.cc, made on the build machine with
# its ffmpeg, so that the Windows build's test under wine has them too:
# three seconds of 320x240 noise (damage in it shows) for each codec, on one
# thread so that a clip is the same each time. A codec this ffmpeg cannot
# encode leaves no clip, and its cases are skipped.
#
# usage: make_thread_clips.sh DIR
set -uo pipefail
dir=$1
mkdir -p "$dir"
while read -r name extension options; do
  rm -f "$dir/$name.$extension"
  # shellcheck disable=SC2086  # the options are words
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=320x240:d=3:r=25 \
    -vf noise=alls=8:allf=t $options -g 25 -pix_fmt yuv420p \
    "$dir/$name.$extension" 2>/dev/null || rm -f "$dir/$name.$extension"
done <<'CLIPS'
h264 mp4 -c:v libx264 -threads 1
hevc mp4 -c:v libx265 -x265-params log-level=error:pools=1:frame-threads=1
vp9 webm -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -threads 1
CLIPS
touch "$dir/made"
