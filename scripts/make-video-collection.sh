#!/usr/bin/env bash
# Makes a video collection as people have it (the codecs and containers of
# cameras, discs, broadcasts, downloads and editing tools), and damaged
# copies of every file, into OUTPUT (made scratch material: nothing here is
# kept in the tree).
#
#   scripts/make-video-collection.sh OUTPUT [SECONDS]
#
# OUTPUT/intact/   clips of SECONDS (default 12; the 1080p clip at most 5 s):
#                  H.264 with B-frame pyramids, MBAFF interlaced, open and
#                  long GOPs, variable frame rate, odd sizes; HEVC 8 and
#                  10 bit, interlaced fields; VP9 8 and 10 bit; AV1; MPEG-2
#                  interlaced; MPEG-4 Visual (ASP) and Xvid; ProRes, DNxHR, MJPEG,
#                  Theora, FFV1; in MP4 (faststart and not), MOV, MKV with
#                  subtitles and chapters, WebM, AVI, MPEG-PS (.mpg, .vob),
#                  MPEG-TS (.ts, .m2ts), FLV, 3GP and Ogg. Also a clip cut by
#                  stream copy at a non-keyframe, the frames before the next
#                  keyframe kept (as "-c copy -copyinkf" writes it), and an
#                  MPEG-TS without its first 700 packets, which starts in
#                  the middle of a GOP as a recording that began late does.
# OUTPUT/damaged/  each intact file cut at 90 % and 99 % of its size, without
#                  its last 1000 bytes (NAME.cut90.EXT, NAME.cut99.EXT,
#                  NAME.less1000.EXT), with 2048 bytes zeroed at 35 % and
#                  70 % (NAME.zero35.EXT, NAME.zero70.EXT) and with 16 bytes
#                  inverted at 50 % (NAME.flip50.EXT) of its size: inside the
#                  media data, not the headers.
# Encoders this FFmpeg build lacks are skipped with a note.
set -euo pipefail
out=${1:?usage: make-video-collection.sh OUTPUT [SECONDS]}
seconds=${2:-12}
intact=$out/intact
damaged=$out/damaged
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$intact" "$damaged"

export SVT_LOG=1 # SVT-AV1 prints its settings otherwise
ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
encoders=$(ffmpeg -hide_banner -encoders 2>/dev/null)
have_encoder() { grep -q " $1 " <<<"$encoders"; }
video() { # SIZE RATE: the moving test pattern
  echo -f lavfi -i "testsrc2=size=$1:rate=$2:duration=$seconds"
}
audio=(-f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds")
# clip NAME ENCODER ARGS...: one intact file, when the build has ENCODER.
clip() {
  local name=$1 encoder=$2
  shift 2
  if ! have_encoder "$encoder"; then
    echo "no $encoder encoder: $name is skipped" >&2
    return
  fi
  "${ff[@]}" "$@" "$intact/$name"
}
x264_fast=(-c:v libx264 -preset veryfast -crf 26 -pix_fmt yuv420p)

# H.264: B-frame pyramid with AAC, faststart and not (index at the end).
clip h264-bpyramid-faststart.mp4 libx264 $(video 320x240 25) "${audio[@]}" \
  "${x264_fast[@]}" -bf 3 -x264-params b-pyramid=normal \
  -c:a aac -b:a 96k -movflags +faststart
clip h264-bpyramid-end-index.mp4 libx264 $(video 320x240 30) "${audio[@]}" \
  "${x264_fast[@]}" -bf 4 -x264-params b-pyramid=strict -c:a aac -b:a 96k
# Interlaced H.264 (MBAFF) as broadcast carries it (a keyframe every 2 s),
# and on Blu-ray (.m2ts).
clip h264-mbaff.ts libx264 $(video 720x576 25) "${audio[@]}" \
  "${x264_fast[@]}" -flags +ildct+ilme -g 50 -x264-params tff=1 -c:a mp2 \
  -b:a 192k
clip h264-mbaff.m2ts libx264 $(video 704x480 30000/1001) "${audio[@]}" \
  "${x264_fast[@]}" -flags +ildct+ilme -x264-params bff=1 -c:a ac3 \
  -b:a 192k -f mpegts -mpegts_m2ts_mode 1
# Open GOP with B-frames, and a long GOP (one keyframe every 10 s).
clip h264-open-gop.mkv libx264 $(video 320x240 25) "${audio[@]}" \
  "${x264_fast[@]}" -bf 3 -x264-params open-gop=1:keyint=48 -c:a libvorbis
clip h264-long-gop.mp4 libx264 $(video 320x240 25) "${audio[@]}" \
  "${x264_fast[@]}" -g 250 -x264-params keyint=250:min-keyint=250:scenecut=0 \
  -c:a aac -movflags +faststart
# Variable frame rate: frames dropped in runs, timestamps kept.
clip h264-vfr.mp4 libx264 $(video 320x240 30) "${audio[@]}" \
  -vf "select='lt(mod(n\,30)\,12)+gt(mod(n\,30)\,25)'" -fps_mode vfr \
  "${x264_fast[@]}" -c:a aac
clip h264-vfr.mkv libx264 $(video 320x240 30) \
  -vf "select='lt(mod(n\,20)\,5)+gt(mod(n\,20)\,15)'" -fps_mode vfr \
  "${x264_fast[@]}"
# An odd size (width and height not multiples of 16) in MOV.
clip h264-718x402.mov libx264 $(video 718x402 24000/1001) "${audio[@]}" \
  "${x264_fast[@]}" -c:a aac
# A 1080p clip, kept short.
full_hd_seconds=$((seconds < 5 ? seconds : 5))
clip h264-1080p.mp4 libx264 -f lavfi \
  -i "testsrc2=size=1920x1080:rate=25:duration=$full_hd_seconds" \
  -c:v libx264 -preset ultrafast -crf 30 -pix_fmt yuv420p -movflags +faststart
# Matroska with subtitles (SRT and ASS) and chapters.
printf '1\n00:00:01,000 --> 00:00:03,000\nHello\n\n2\n00:00:05,000 --> 00:00:07,000\nAgain\n' \
  >"$work/subtitles.srt"
printf ';FFMETADATA1\ntitle=Chapters\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=%d\ntitle=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=%d\nEND=%d\ntitle=Two\n' \
  $((seconds * 500)) $((seconds * 500)) $((seconds * 1000)) \
  >"$work/chapters.txt"
clip h264-subtitles-chapters.mkv libx264 $(video 320x240 25) "${audio[@]}" \
  -i "$work/subtitles.srt" -i "$work/chapters.txt" -map 0:v -map 1:a \
  -map 2:s -map 2:s -map_metadata 3 -map_chapters 3 "${x264_fast[@]}" \
  -bf 2 -c:a aac -c:s:0 srt -c:s:1 ass
# HEVC: 8 bit in MP4 (hvc1), 10 bit in MKV, and interlaced (one picture per
# field) in MPEG-TS. x265's GOPs are open by default.
x265_quiet=log-level=error
clip hevc-8bit.mp4 libx265 $(video 320x240 25) "${audio[@]}" -c:v libx265 \
  -preset ultrafast -crf 30 -x265-params "$x265_quiet" -tag:v hvc1 \
  -pix_fmt yuv420p -c:a aac -movflags +faststart
clip hevc-10bit-open-gop.mkv libx265 $(video 352x288 25) "${audio[@]}" \
  -c:v libx265 -preset superfast -crf 30 \
  -x265-params "$x265_quiet:open-gop=1:bframes=4:b-pyramid=1" \
  -pix_fmt yuv420p10le -c:a libopus
clip hevc-interlaced.ts libx265 $(video 720x576 25) "${audio[@]}" \
  -c:v libx265 -preset ultrafast -crf 30 \
  -x265-params "$x265_quiet:interlace=tff" -pix_fmt yuv420p -c:a mp2
# VP9 in WebM, 8 and 10 bit, and AV1.
clip vp9-opus.webm libvpx-vp9 $(video 320x240 25) "${audio[@]}" \
  -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 300k -c:a libopus
clip vp9-10bit.webm libvpx-vp9 $(video 320x240 25) -c:v libvpx-vp9 \
  -deadline realtime -cpu-used 8 -b:v 300k -pix_fmt yuv420p10le -profile:v 2
if have_encoder libsvtav1; then
  clip av1.mkv libsvtav1 $(video 320x240 25) "${audio[@]}" -c:v libsvtav1 \
    -preset 12 -crf 40 -svtav1-params verbosity=0 -c:a libopus
else
  clip av1.mkv libaom-av1 $(video 320x240 25) "${audio[@]}" -c:v libaom-av1 \
    -cpu-used 8 -crf 40 -c:a libopus
fi
# MPEG-2 (interlaced) on DVD and in a plain program stream.
clip mpeg2-interlaced.vob mpeg2video $(video 720x576 25) "${audio[@]}" \
  -c:v mpeg2video -b:v 4M -flags +ildct+ilme -top 1 -bf 2 -g 15 -c:a ac3 \
  -b:a 192k -f vob
clip mpeg2.mpg mpeg2video $(video 352x288 25) "${audio[@]}" -c:v mpeg2video \
  -q:v 5 -bf 2 -c:a mp2 -f mpeg
# MPEG-4 Visual (ASP): Xvid with MP3 in AVI at an odd size, FFmpeg's own with
# B-frames in MP4 and in 3GP (AAC), and FLV.
clip xvid-mp3.avi libxvid $(video 718x402 25) "${audio[@]}" -c:v libxvid \
  -q:v 5 -bf 2 -c:a libmp3lame -q:a 5
clip mpeg4-bframes.mp4 mpeg4 $(video 320x240 25) "${audio[@]}" -c:v mpeg4 \
  -q:v 5 -bf 2 -c:a aac
clip mpeg4-phone.3gp mpeg4 $(video 176x144 15) "${audio[@]}" -c:v mpeg4 \
  -q:v 6 -c:a aac -b:a 32k -ar 16000 -ac 1
clip h264-aac.flv libx264 $(video 320x240 25) "${audio[@]}" \
  "${x264_fast[@]}" -bf 2 -c:a aac -ar 44100
# Editing and archive codecs: ProRes and DNxHR in MOV, MJPEG in AVI with
# PCM, FFV1 in MKV, Theora in Ogg.
clip prores.mov prores_ks $(video 320x240 25) "${audio[@]}" -c:v prores_ks \
  -profile:v 0 -c:a pcm_s16le
clip dnxhr.mov dnxhd $(video 320x240 25) -c:v dnxhd -profile:v dnxhr_lb \
  -pix_fmt yuv422p
clip mjpeg-pcm.avi mjpeg $(video 320x240 15) "${audio[@]}" -c:v mjpeg \
  -q:v 5 -pix_fmt yuvj420p -c:a pcm_s16le
clip ffv1.mkv ffv1 $(video 320x240 25) -c:v ffv1 -level 3 -slices 4
clip theora-vorbis.ogv libtheora $(video 320x240 25) "${audio[@]}" \
  -c:v libtheora -q:v 5 -c:a libvorbis

# A clip cut by stream copy after a keyframe: it begins with frames whose
# references are not in the file (as "ffmpeg -ss ... -c copy -copyinkf" and
# simple cutters write it).
"${ff[@]}" -ss 1.3 -i "$intact/h264-open-gop.mkv" -c copy -copyinkf \
  "$intact/h264-cut-at-non-keyframe.mkv"
# A transport stream as a recording that began late has it: without its
# first 700 packets of 188 bytes it starts in the middle of a GOP.
if [ -e "$intact/h264-mbaff.ts" ]; then
  tail -c +$((700 * 188 + 1)) "$intact/h264-mbaff.ts" \
    >"$intact/h264-mbaff-starts-mid-gop.ts"
fi

# The damaged copies of every intact file, in one pass.
python3 - "$intact" "$damaged" <<'PYTHON'
import os, sys
intact, damaged = sys.argv[1:]
def edit(data, percent, count, mode):
    data = bytearray(data)
    start = len(data) * percent // 100
    for i in range(start, min(len(data), start + count)):
        data[i] = 0 if mode == "zero" else data[i] ^ 0xFF
    return data
for name in sorted(os.listdir(intact)):
    stem, ext = os.path.splitext(name)
    data = open(os.path.join(intact, name), "rb").read()
    copies = {
        "cut90": data[:len(data) * 90 // 100],
        "cut99": data[:len(data) * 99 // 100],
        "less1000": data[:len(data) - 1000],
        "zero35": edit(data, 35, 2048, "zero"),
        "zero70": edit(data, 70, 2048, "zero"),
        "flip50": edit(data, 50, 16, "flip"),
    }
    for kind, copy in copies.items():
        with open(os.path.join(damaged, f"{stem}.{kind}{ext}"), "wb") as out:
            out.write(copy)
PYTHON
echo "made $(ls "$intact" | wc -l) intact and $(ls "$damaged" | wc -l)" \
  "damaged files in $out"
