// What the jobs of a media test share: its limits, the FFmpeg handles,
// bounded formatting, times in words.
#ifndef QUORVEL_MODULES_MEDIA_CHECK_MEDIA_SUPPORT_H_
#define QUORVEL_MODULES_MEDIA_CHECK_MEDIA_SUPPORT_H_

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

#include "containers/container_bytes.h"
#include "quorvel_module.h"

namespace media_check {

using quorvel::kPassed;
using quorvel::kProblemsFound;
using quorvel::kTestFailed;

// Probing looks at no more than this much of the file, as FFmpeg does.
constexpr size_t kMaxProbeSize = 1 << 20;
// How much of the data FFmpeg probes for another codec where the header
// has described the streams already (a raw DTS stream in a WAV file still
// shows in it).
constexpr int64_t kHeaderProbeSize = 8192;
// A decoded picture larger than this is a damaged header, not a video.
constexpr int64_t kMaxPixels = 8192 * 8192;
// Budgets that end a test of a damaged file whatever its contents: packets
// and frames in proportion to the size (a packet takes at least one byte),
// and time, generously, as a last resort.
constexpr int64_t kBasePacketBudget = 4096;
constexpr int kFramesPerPacket = 16;
constexpr auto kBaseTimeBudget = std::chrono::seconds(30);
constexpr auto kTimeBudgetPerMegabyte = std::chrono::seconds(10);
// How long a recording's video may run before its first keyframe.
constexpr double kMaxSecondsBeforeKey = 10;
// How far a stream may end before the time its header announces.
constexpr double kMinDurationTolerance = 0.1;
constexpr double kRelativeDurationTolerance = 0.005;
// How many packets a threaded decoder's packets wait before their verdict:
// its frames and results come back later, after up to one packet per
// thread and the reordering delay of the stream. A constant, so that the
// report does not depend on the thread count.
constexpr size_t kDecideLag = 64;

struct FormatCloser {
  void operator()(AVFormatContext* context) const {
    avformat_close_input(&context);
  }
};
struct CodecFreer {
  void operator()(AVCodecContext* context) const {
    avcodec_free_context(&context);
  }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;

inline std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The one bounded formatting of MediaCheck's messages.
using containers::Format;

inline std::string DurationText(double seconds) {
  const auto millis = static_cast<int64_t>(std::llround(seconds * 1000));
  const int64_t hours = millis / 3600000;
  const int64_t minutes = millis / 60000 % 60;
  const double rest = static_cast<double>(millis % 60000) / 1000;
  if (hours > 0) {
    return Format("%lld:%02lld:%06.3f", static_cast<long long>(hours),
                  static_cast<long long>(minutes), rest);
  }
  return Format("%lld:%06.3f", static_cast<long long>(minutes), rest);
}

inline double Seconds(int64_t timestamp, AVRational time_base) {
  return static_cast<double>(timestamp) * av_q2d(time_base);
}

using quorvel::ReadLe32;

// Extensions that source code uses as well (TypeScript's .ts and .mts, Qt's
// translation files): such a file that holds text is not media at all.
inline constexpr const char* kExtensionsSharedWithText[] = {"ts", "mts"};

// The file's extension after its last dot, in lower case; empty without one.
inline std::string LowerExtension(const std::string& file_name) {
  const size_t dot = file_name.rfind('.');
  const size_t slash = file_name.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return {};
  }
  std::string extension = file_name.substr(dot + 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

// Whether the bytes read as text: no control characters but tab, line
// ends and form feed in the first kilobytes, and no transport packet at the
// start (a sync byte 0x47 there and 188 bytes on).
inline bool LooksLikeText(const unsigned char* data, size_t length) {
  constexpr size_t kTextSample = 4096;
  if (data[0] == 0x47 && (length <= 188 || data[188] == 0x47)) return false;
  for (size_t i = 0; i < std::min(length, kTextSample); ++i) {
    const unsigned char c = data[i];
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') ||
        c == 0x7f) {
      return false;
    }
  }
  return true;
}

}  // namespace media_check

#endif  // QUORVEL_MODULES_MEDIA_CHECK_MEDIA_SUPPORT_H_
