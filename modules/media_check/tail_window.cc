// The second half of a partial test: the last seconds of each stream.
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

int MediaTest::DecodeTails() {
  constexpr double kPreRollSeconds = 1.0;
  bool any_tail = false;
  double earliest = 0;
  for (StreamState& state : streams_) {
    if (!state.wants_tail) continue;
    state.tail_start =
        std::max(state.head_end, state.packet_end - settings_.partial_seconds);
    state.tail_from = state.tail_start - kPreRollSeconds;
    state.waiting_for_key =
        state.stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    // The last keyframe a second or more before the window, so that the
    // pictures of an open GOP find what they refer to; or else the first.
    bool has_key = false;
    double start_key = 0;
    for (const double key : state.key_times) {
      if (key > state.tail_start) continue;
      const bool better =
          key <= state.tail_from
              ? !has_key || start_key > state.tail_from || key > start_key
              : !has_key || (start_key > state.tail_from && key < start_key);
      if (better) start_key = key;
      has_key = true;
    }
    if (has_key) state.tail_from = start_key;
    // The seek may land a little past its target.
    const double from = state.tail_from - kPreRollSeconds;
    earliest = any_tail ? std::min(earliest, from) : from;
    any_tail = true;
    DecidePackets(state, 0);
    avcodec_flush_buffers(state.decoder.get());
  }
  if (!any_tail) return kPassed;
  tail_decoded_ = true;
  const auto target =
      static_cast<int64_t>(std::max(0.0, earliest) * AV_TIME_BASE);
  problems_.SetMuted(true);
  int result = av_seek_frame(format_, -1, target, AVSEEK_FLAG_BACKWARD);
  if (result < 0) {
    // Not searchable: read from the start, decoding only the tails.
    result =
        av_seek_frame(format_, -1, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE);
  }
  if (result < 0) {
    problems_.SetMuted(false);
    problems_.Message(
        "the end of the streams could not be reached to "
        "decode it; only their start was decoded");
    return kPassed;
  }
  PacketPtr packet(av_packet_alloc());
  if (!packet) return kTestFailed;
  double last_time = -1;
  int64_t packets = 0;
  while (++packets <= max_packets_) {
    // The demuxer's lines were reported by the first reading.
    problems_.SetMuted(true);
    if (av_read_frame(format_, packet.get()) < 0) break;
    const int status = DecodeTailPacket(packet.get(), &last_time);
    av_packet_unref(packet.get());
    if (status != kPassed) return status;
  }
  problems_.SetMuted(false);
  for (StreamState& state : streams_) {
    if (!state.wants_tail) continue;
    const int status = Decode(state, nullptr, -1);
    if (status != kPassed) return status;
  }
  return kPassed;
}

int MediaTest::DecodeTailPacket(AVPacket* packet, double* last_time) {
  StreamState& state = StateOf(packet);
  const double time = PacketTime(state, packet, *last_time);
  *last_time = time;
  if (!state.wants_tail || time < state.tail_from) return kPassed;
  const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
  if (state.waiting_for_key) {
    if (!key) return kPassed;
    state.waiting_for_key = false;
    state.settling = true;
  } else if (key) {
    state.settling = false;
  }
  problems_.SetMuted(time < state.tail_start);
  problems_.SetJoining(state.settling);
  const int status = Decode(state, packet, time);
  problems_.SetJoining(false);
  return status;
}

}  // namespace media_check
