// After the last packet: the container's structure, the last frames, the
// durations announced and decoded.
#include "media_test.h"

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

#include "probe.h"

namespace media_check {

// Both checks read what the stream states hold after the last packet; run earlier, they would take
// a file still being read for a short one.
void MediaTest::CheckStructure() {
  CheckMp3LastFrames();
  // A renderer's duration is the music's, not a header's promise.
  if (!RendersPackets(format_->iformat->name)) CheckDurations();
}

// Compares the size that the last frame of each stream should have with the bytes that came: 417
// expected and 200 read is reported, 417 of 417 is not. Streams that leave both values at 0 pass
// as well.
void MediaTest::CheckMp3LastFrames() {
  for (const StreamState& state : streams_) {
    if (state.last_frame_length <= state.last_size) continue;
    // ProgramEnd answers length_ when it finds no end code, so any other value proves that the
    // writer closed the stream after the short frame. That makes it a warning instead of a
    // truncation error.
    const size_t end_code = ProgramEnd();
    if (end_code != length_) {
      problems_.Warning(
          {state.stream->index, state.last_time},
          Format("the last MPEG audio frame is %d of %d bytes, but the "
                 "program stream ends properly after it (end code at "
                 "offset %zu): the writer cut the frame short",
                 state.last_size, state.last_frame_length, end_code));
    } else {
      problems_.Error({state.stream->index, state.last_time},
                      Format("the last MP3 frame is incomplete: %d of %d "
                             "bytes (truncated file)",
                             state.last_size, state.last_frame_length));
    }
  }
}

// The offset of the end code 00 00 01 B9 if it is the last thing in an MPEG program stream,
// otherwise length_. A file of 1000 bytes that ends with it gives 996; a code followed by padding
// does not count.
size_t MediaTest::ProgramEnd() const {
  static const unsigned char kEndCode[] = {0, 0, 1, 0xB9};
  // The length test has to come before memcmp, which would otherwise read in front of data_ in a
  // file of fewer than four bytes.
  if (std::string(format_->iformat->name) != "mpeg" || length_ < 4 ||
      std::memcmp(data_ + length_ - 4, kEndCode, 4) != 0) {
    return length_;
  }
  return length_ - 4;
}

// The later of the packets' end and the decoded end. What was trimmed is added back, so that
// trimming does not look like lost data: packets to 9.98 s, decoded to 9.95 s and 0.05 s trimmed
// give 10 s. A negative decoded_end means no decoded time, and the packets decide.
double MediaTest::StreamEnd(const StreamState& state) {
  return std::max(
      state.packet_end,
      state.decoded_end >= 0 ? state.decoded_end + state.trimmed_at_end : -1.0);
}

void MediaTest::CheckDurations() {
  if (format_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
    return;  // a guess from the bit rate promises nothing
  }
  // Both stay at -1 until a stream counts. main_end only tells whether a main stream was decoded
  // at all; any_end is the end that the container's duration is held against.
  double main_end = -1;
  double any_end = -1;
  double first_time = format_->start_time != AV_NOPTS_VALUE
                          ? Seconds(format_->start_time, AV_TIME_BASE_Q)
                          : 0;
  // If the count has risen after the loop, a stream was reported, and the container check is left
  // out so that one shortfall does not give two messages.
  const uint32_t problems_before = problems_.problem_count();
  for (const StreamState& state : streams_) {
    if (state.stream == nullptr || state.cover) continue;
    // Taken before the streams that are not main or gave no frames are skipped, because the
    // container's duration may come from one of those.
    any_end = std::max(any_end, StreamEnd(state));
    if (!state.main || !state.decoder || state.frames == 0) continue;
    const double end = StreamEnd(state);
    main_end = std::max(main_end, end);
    if (state.has_first_time) {
      first_time = std::min(first_time, state.first_time);
    }
    const AVStream* stream = state.stream;
    if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0) {
      continue;
    }
    double start = stream->start_time != AV_NOPTS_VALUE
                       ? Seconds(stream->start_time, stream->time_base)
                       : 0;
    // The earlier start gives the earlier announced end, which favours the file: a header start of
    // 0.05 s, a first time of 0 s and a duration of 10 s promise 10 s, not 10.05 s.
    if (state.has_first_time) start = std::min(start, state.first_time);
    CheckEnd({stream->index, end},
             start + Seconds(stream->duration, stream->time_base), end,
             "the stream");
  }
  // The container's own duration, where no stream has told already
  // (Matroska announces only this one).
  if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0 &&
      main_end >= 0 && problems_.problem_count() == problems_before) {
    CheckEnd({-1, any_end},
             first_time + Seconds(format_->duration, AV_TIME_BASE_Q), any_end,
             "the file");
  }
}

// Reports only an end that comes too early; a stream that runs past its announced end passes. The
// tolerance is the larger of a fixed minimum and a share of the announced time, so long files may
// miss by more.
void MediaTest::CheckEnd(const Place& place, double announced, double decoded,
                         const char* what) {
  const double tolerance =
      std::max(kMinDurationTolerance, announced * kRelativeDurationTolerance);
  if (decoded + tolerance >= announced) return;
  // The times alone cannot tell a wrong header from a cut file; whether the container's data is
  // complete decides between warning and error.
  if (container_.data_complete) {
    problems_.Warning(place, Format("%s ends at %.3f s, but its header "
                                    "announces %.3f s; every byte of its "
                                    "data is there: the duration was "
                                    "written wrong",
                                    what, decoded, announced));
  } else {
    problems_.Error(place, Format("%s ends at %.3f s, but its header "
                                  "announces %.3f s: data is missing "
                                  "(truncated or damaged file)",
                                  what, decoded, announced));
  }
}

}  // namespace media_check
