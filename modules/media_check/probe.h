// Which demuxer reads the bytes: FFmpeg's probe, with the containers it
// misjudges told apart first.
#ifndef QUORVEL_MODULES_MEDIA_CHECK_PROBE_H_
#define QUORVEL_MODULES_MEDIA_CHECK_PROBE_H_

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace media_check {

const AVInputFormat* ProbeFormat(const unsigned char* data, size_t length,
                                 int* score);

// Whether an EBML header at the start names a Matroska or WebM document:
// FFmpeg's Matroska probe asks no more (the doctype anywhere inside a
// header that the data holds whole).
bool IsMatroskaHeader(const unsigned char* data, size_t length);

// Whether the first box is an ISO media "ftyp" whose brand leaves no doubt.
// FFmpeg's MOV probe rates JPEG 2000 and JPEG XL brands low, and a QuickTime
// file holding an MPEG program stream (a "mhlr" handler of type "MPEG") too.
bool IsIsoMediaStart(const unsigned char* data, size_t length);

// The demuxer of a container whose magic bytes leave no doubt, without
// running every probe of FFmpeg over the data: a fixed cost per file of
// about as much as decoding a third of a second of MP3, and most of the
// test of a short WAV. Each answer is the one FFmpeg's own probe gives
// these bytes.
const AVInputFormat* KnownDemuxer(const unsigned char* data, size_t length);

// Whether the demuxer's header describes its streams in full (sample
// format, rate, channels), so that FFmpeg's probing of the first packets
// for another codec can stop after a few kilobytes: unbounded, it reads up
// to a megabyte of a PCM file and costs milliseconds per file.
bool HeaderDescribesStreams(const AVInputFormat* format);

// Probing past all ID3v2 tags first, where the file starts with one: FFmpeg's
// probe skips one tag only, and a second tag (or a tag of chapter frames
// larger than the probe) hides the frames behind it; a tag with a cover is
// larger than the first probes, which would run over it to no purpose. Then
// the file as it starts. *score is FFmpeg's certainty (AVPROBE_SCORE_MAX for
// magic bytes).
const AVInputFormat* ProbeAfterTags(const unsigned char* data, size_t length,
                                    int* score);

}  // namespace media_check

#endif  // QUORVEL_MODULES_MEDIA_CHECK_PROBE_H_
