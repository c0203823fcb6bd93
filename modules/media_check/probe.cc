#include "probe.h"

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

#include "container_checks.h"
#include "media_support.h"

namespace media_check {

const AVInputFormat* ProbeFormat(const unsigned char* data, size_t length,
                                 int* score) {
  // FFmpeg's probes read AVPROBE_PADDING_SIZE zero bytes past the data.
  const size_t limit = std::min(length, kMaxProbeSize);
  std::vector<unsigned char> buffer;
  // A small prefix first, since most formats are certain from it.
  for (size_t size = std::min<size_t>(limit, 4096);;
       size = std::min(limit, size * 4)) {
    buffer.assign(data, data + size);
    buffer.resize(size + AVPROBE_PADDING_SIZE);
    AVProbeData probe = {};
    probe.filename = "";
    probe.buf = buffer.data();
    probe.buf_size = static_cast<int>(size);
    const AVInputFormat* format = av_probe_input_format3(&probe, 1, score);
    if (format != nullptr && *score > AVPROBE_SCORE_RETRY) return format;
    // With all there is to see, a format that is merely likely still wins:
    // the MP3 probe rates a stream whose start is damaged no higher.
    if (size == limit) {
      return format != nullptr && *score == AVPROBE_SCORE_RETRY ? format
                                                                : nullptr;
    }
  }
}

// Whether an EBML header at the start names a Matroska or WebM document:
// FFmpeg's Matroska probe asks no more (the doctype anywhere inside a
// header that the data holds whole).
bool IsMatroskaHeader(const unsigned char* data, size_t length) {
  static const unsigned char kEbmlMagic[] = {0x1a, 0x45, 0xdf, 0xa3};
  if (length < 5 || std::memcmp(data, kEbmlMagic, 4) != 0) return false;
  size_t size_length = 1;
  unsigned mask = 0x80;
  while (size_length <= 8 && (data[4] & mask) == 0) {
    ++size_length;
    mask >>= 1;
  }
  if (size_length > 8 || length < 4 + size_length) return false;
  uint64_t size = data[4] & (mask - 1);
  for (size_t i = 1; i < size_length; ++i) size = size << 8 | data[4 + i];
  const size_t start = 4 + size_length;
  // A header of unknown size (all ones), or one larger than FFmpeg's probe
  // ever looks at, is left to FFmpeg.
  if (size + 1 == uint64_t{1} << (7 * size_length) ||
      size > std::min(length - start, kMaxProbeSize)) {
    return false;
  }
  const unsigned char* header = data + start;
  const unsigned char* end = header + size;
  for (const char* doctype : {"matroska", "webm"}) {
    const char* doctype_end = doctype + std::strlen(doctype);
    if (std::search(header, end, doctype, doctype_end) != end) return true;
  }
  return false;
}

// Whether the first box is an ISO media "ftyp" whose brand leaves no doubt.
// FFmpeg's MOV probe rates JPEG 2000 and JPEG XL brands low, and a QuickTime
// file holding an MPEG program stream (a "mhlr" handler of type "MPEG") too.
bool IsIsoMediaStart(const unsigned char* data, size_t length) {
  if (length < 16 || std::memcmp(data + 4, "ftyp", 4) != 0) return false;
  const uint32_t size = uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 |
                        uint32_t{data[2]} << 8 | uint32_t{data[3]};
  if (size < 8) return false;
  for (const char* brand : {"jp2 ", "jpx ", "jxl "}) {
    if (std::memcmp(data + 8, brand, 4) == 0) return false;
  }
  // The probe that this replaces sees the first 4 KB.
  const unsigned char* start = data;
  const unsigned char* end = data + std::min<size_t>(length, 4096);
  static const char kMpegHandler[] = "mhlrMPEG";
  return std::search(start, end, kMpegHandler, kMpegHandler + 8) == end;
}

// The demuxer of a container whose magic bytes leave no doubt, without
// running every probe of FFmpeg over the data: a fixed cost per file of
// about as much as decoding a third of a second of MP3, and most of the
// test of a short WAV. Each answer is the one FFmpeg's own probe gives
// these bytes.
const AVInputFormat* KnownDemuxer(const unsigned char* data, size_t length) {
  if (length < 12) return nullptr;
  const char* name = nullptr;
  switch (DetectContainer(data, length, "")) {
    case Container::kRiff:
      if (std::memcmp(data + 8, "WAVE", 4) == 0) name = "wav";
      if (std::memcmp(data + 8, "AVI ", 4) == 0) name = "avi";
      break;
    case Container::kW64:
      name = "w64";
      break;
    case Container::kAiff:
      name = "aiff";
      break;
    case Container::kOgg:
      // Version 0; FFmpeg's probe takes any page type byte up to 7.
      if (data[4] == 0 && data[5] <= 7) name = "ogg";
      break;
    case Container::kMatroska:
      if (IsMatroskaHeader(data, length)) name = "matroska";
      break;
    case Container::kAsf:
      name = "asf";
      break;
    default:
      if (std::memcmp(data, "caff", 4) == 0) name = "caf";
      if (IsIsoMediaStart(data, length)) name = "mp4";
      break;
  }
  return name != nullptr ? av_find_input_format(name) : nullptr;
}

// Whether the demuxer's header describes its streams in full (sample
// format, rate, channels), so that FFmpeg's probing of the first packets
// for another codec can stop after a few kilobytes: unbounded, it reads up
// to a megabyte of a PCM file and costs milliseconds per file.
bool HeaderDescribesStreams(const AVInputFormat* format) {
  const std::string name = format->name;
  return name == "wav" || name == "w64" || name == "aiff" || name == "caf";
}

// Probing past all ID3v2 tags first, where the file starts with one: FFmpeg's
// probe skips one tag only, and a second tag (or a tag of chapter frames
// larger than the probe) hides the frames behind it; a tag with a cover is
// larger than the first probes, which would run over it to no purpose. Then
// the file as it starts. *score is FFmpeg's certainty (AVPROBE_SCORE_MAX for
// magic bytes).
const AVInputFormat* ProbeAfterTags(const unsigned char* data, size_t length,
                                    int* score) {
  *score = AVPROBE_SCORE_MAX;
  const AVInputFormat* known = KnownDemuxer(data, length);
  if (known != nullptr) return known;
  if (length >= 10 && std::memcmp(data, "ID3", 3) == 0) {
    const size_t frames = Mp3FirstFrameOffset(data, length);
    if (frames > 0 && frames < length) {
      const AVInputFormat* format =
          ProbeFormat(data + frames, length - frames, score);
      if (format != nullptr && std::string(format->name) == "mp3") {
        return format;
      }
    }
  }
  return ProbeFormat(data, length, score);
}

}  // namespace media_check
