// The state of one stream during a test: its decoder, its packets waiting
// for a verdict, what has been seen of it.
#ifndef QUORVEL_MODULES_MEDIA_CHECK_STREAM_STATE_H_
#define QUORVEL_MODULES_MEDIA_CHECK_STREAM_STATE_H_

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

#include "media_support.h"
#include "problem_log.h"

namespace media_check {

// What a decoder said about a packet: an error result, or error flags on
// a frame decoded from it.
struct Damage {
  Place place;
  std::string text;
  bool frame_flags = false;
};

// One packet on its way through a decoder: its place, the lines that its
// decoding logged and the damage that the decoder reported for it.
struct PacketRecord {
  explicit PacketRecord(bool threaded) : lines(threaded) {}
  PacketLines lines;
  Place place;
  bool muted = false;
  bool joining = false;
  std::vector<Damage> damage;
  int samples = 0;  // of the audio frames decoded from it
};

struct StreamState {
  AVStream* stream = nullptr;
  CodecPtr decoder;
  // Packets sent whose verdict waits for what the decoder says later: up
  // to decide_lag of them, oldest first. FFmpeg's frame threads do not
  // conceal damage, and the error flags of a frame reach the output only
  // when its thread finished in time: there the flags count only for a
  // packet without error lines, whose lines are then left to the rule for
  // the error lines of clean packets (ProblemLog::SettleQuietLines), so
  // that the report does not depend on the threads' timing.
  std::deque<std::unique_ptr<PacketRecord>> pending;
  size_t decide_lag = 0;
  bool frame_threads = false;
  // Audio and video decide the verdict; covers, subtitles, data and
  // attachments never do.
  bool main = false;
  bool cover = false;
  double decoded_end = -1;
  int64_t packets = 0;
  int64_t frames = 0;
  // Where the packets start and end, and how much the decoder drops at the
  // end (encoder padding that the container announces).
  bool has_first_time = false;
  double first_time = 0;
  double packet_end = -1;
  double trimmed_at_end = 0;
  // The latest packet: its size, what its frame header promises, and when.
  int last_size = 0;
  int last_frame_length = 0;
  double last_time = -1;
  // A partial test decodes packets before head_end and from tail_start on.
  double head_end = 0;
  double tail_start = 0;
  bool wants_tail = false;
  bool waiting_for_key = false;
  // Where the video's keyframes are, for the second window to start on the
  // last one before it: a GOP may be longer than the window.
  std::vector<double> key_times;
  double tail_from = 0;
  // A stream that may begin anywhere (a recording) is decoded from its first
  // keyframe; the packets before it are counted.
  int64_t before_first_key = 0;
  // From the keyframe where decoding joins a stream to the next one,
  // pictures may still refer to ones before it (an open group of pictures).
  bool settling = false;
};

}  // namespace media_check

#endif  // QUORVEL_MODULES_MEDIA_CHECK_STREAM_STATE_H_
