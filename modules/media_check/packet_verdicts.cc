// Each packet decoded and judged: damage, or what a decoder says of an
// intact one.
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

// Takes each packet through decoding to a verdict. HandlePacket keeps the stream's times, leaves
// out what comes before a first keyframe or after a partial test's window, and gives the rest to
// Decode. Decode adds a PacketRecord to state.pending, where log lines, samples and damage gather,
// and DecidePackets reports the oldest records and removes them. Records stay in sending order,
// and a frame finds its own by the key that GetBuffer copies from the decoder context.
void MediaTest::ReportStartBeforeKey(StreamState& state) {
  if (state.before_first_key == 0) return;
  problems_.Message(Format(
      "stream %d: the video begins %lld packets before its first "
      "keyframe, as a recording started in mid-stream does; those packets "
      "cannot be decoded and are left out",
      state.stream->index, static_cast<long long>(state.before_first_key)));
  state.before_first_key = 0;
}

// Growing streams_ may move its elements, so a StreamState reference taken before this call must
// not be used after it. An added state has no decoder, and HandlePacket stops before decoding its
// packets.
StreamState& MediaTest::StateOf(const AVPacket* packet) {
  if (packet->stream_index >= static_cast<int>(streams_.size())) {
    // A stream that appeared while reading: not decoded.
    streams_.resize(format_->nb_streams);
    for (size_t i = 0; i < streams_.size(); ++i) {
      if (streams_[i].stream == nullptr) {
        streams_[i].stream = format_->streams[i];
      }
    }
  }
  return streams_[packet->stream_index];
}

// Without a timestamp of its own a packet gets last_time, the time of the packet read before it,
// from whichever stream.
double MediaTest::PacketTime(const StreamState& state, const AVPacket* packet,
                             double last_time) {
  const int64_t timestamp =
      packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  return timestamp != AV_NOPTS_VALUE
             ? Seconds(timestamp, state.stream->time_base)
             : last_time;
}

// Times, counts and the corrupt flag are dealt with before any early return, so the end checks
// also have figures for packets that are not decoded.
int MediaTest::HandlePacket(AVPacket* packet, double* last_time) {
  StreamState& state = StateOf(packet);
  const double time = PacketTime(state, packet, *last_time);
  *last_time = time;
  ++state.packets;
  // Only a real timestamp starts the window; a time taken over from another stream's packet would
  // put it in the wrong place.
  if (!state.has_first_time &&
      (packet->pts != AV_NOPTS_VALUE || packet->dts != AV_NOPTS_VALUE)) {
    state.has_first_time = true;
    state.first_time = time;
    state.head_end = time + settings_.partial_seconds;
    // Windows that meet leave nothing out: decoding on costs less than
    // seeking back to a keyframe for the second.
    if (format_->duration != AV_NOPTS_VALUE &&
        static_cast<double>(format_->duration) / AV_TIME_BASE <=
            2 * settings_.partial_seconds) {
      // With windows of 30 s, a file of 50 s (50 <= 60) is decoded whole, while one of 70 s keeps
      // its head_end 30 s after the first timestamp.
      state.head_end = HUGE_VAL;
    }
  }
  if (time >= 0 || state.has_first_time) {
    const double duration =
        packet->duration > 0
            ? Seconds(packet->duration, state.stream->time_base)
            : 0;
    // Packets come in decoding order, so a later one may end earlier; the maximum keeps the
    // furthest end.
    state.packet_end = std::max(state.packet_end, time + duration);
  }
  NoteTrimmedSamples(state, packet);
  const AVCodecID codec = state.stream->codecpar->codec_id;
  const bool mpeg_audio = codec == AV_CODEC_ID_MP3 ||
                          codec == AV_CODEC_ID_MP2 || codec == AV_CODEC_ID_MP1;
  if (mpeg_audio) {
    // Overwritten by each packet, so that after reading these fields describe the stream's last
    // one.
    state.last_size = packet->size;
    state.last_frame_length = MpegAudioFrameLength(
        packet->data, static_cast<size_t>(std::max(packet->size, 0)));
    state.last_time = time;
  }
  const Place place{packet->stream_index, time};
  // The last packet of data that runs to the end of the file, as a
  // streaming writer leaves it, is short but complete.
  const bool ends_open_data = container_.data_runs_to_end && packet->pos >= 0 &&
                              static_cast<uint64_t>(packet->pos) +
                                      static_cast<uint64_t>(packet->size) >=
                                  length_;
  if ((packet->flags & AV_PKT_FLAG_CORRUPT) && !ends_open_data) {
    problems_.Error(
        place, Format("damaged or incomplete packet (%d bytes)", packet->size));
  }
  if (!state.decoder) return kPassed;
  const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
  if (partial_ && state.main && key &&
      state.stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    state.key_times.push_back(time);
  }
  if (state.waiting_for_key) {
    // Not every stream marks its keyframes: one that has marked none for
    // a while is decoded from there on.
    if (!key && time - state.first_time < kMaxSecondsBeforeKey) {
      ++state.before_first_key;
      return kPassed;
    }
    state.waiting_for_key = false;
    // Frames right after the first keyframe may still refer to pictures that were left out, so the
    // stream settles until the next keyframe. If nothing was left out, there is nothing to settle.
    state.settling = state.before_first_key > 0;
  } else if (key) {
    state.settling = false;
  }
  // The first packet past the window ends it, in decoding order: a later
  // packet shown earlier (a B-frame) may refer to the packets left out.
  if (partial_ && state.main && (state.wants_tail || time >= state.head_end)) {
    // The mark stays set: with head_end at 30 s, a packet for 30.04 s sets it, and a B-frame for
    // 29.96 s that follows is left out as well.
    state.wants_tail = true;
    // Between the windows an MPEG audio packet still shows whether it is
    // a frame at all, which the decoder would ask first.
    if (mpeg_audio &&
        !HasMpegAudioHeader(packet->data,
                            static_cast<size_t>(std::max(packet->size, 0)))) {
      problems_.Error(place, Format("the packet (%d bytes) has no MPEG "
                                    "audio frame header: its data is "
                                    "damaged",
                                    packet->size));
    }
    return kPassed;
  }
  // Decode copies this state into the packet's record, so it can be reset right after the call
  // even when the verdict comes much later.
  problems_.SetJoining(state.settling);
  const int status = Decode(state, packet, time);
  problems_.SetJoining(false);
  return status;
}

void MediaTest::NoteTrimmedSamples(StreamState& state, const AVPacket* packet) {
  size_t size = 0;
  const uint8_t* skip =
      av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
  const int sample_rate = state.stream->codecpar->sample_rate;
  if (skip == nullptr || size < 10 || sample_rate <= 0) return;
  // The side data starts with two little-endian 32-bit counts, samples to skip at the start and
  // then at the end, hence the offset of 4. An end count of 1105 at 44100 Hz is about 0.025 s.
  state.trimmed_at_end = static_cast<double>(ReadLe32(skip + 4)) / sample_rate;
}

// May run on one of the decoder's own threads. The note that the packet got a picture lets
// ResultPacket tell a packet refused outright from one that failed while its picture was being
// decoded.
int MediaTest::GetBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
  const int result = avcodec_default_get_buffer2(context, frame, flags);
  frame->opaque = context->opaque;
  PacketLines::NotePicture(context->opaque);
  return result;
}

// Damage is recorded and still returns kPassed. kTestFailed means a lack of memory, and
// kProblemsFound that the frame budget is used up; either ends the reading.
int MediaTest::Decode(StreamState& state, const AVPacket* packet, double time) {
  AVCodecContext* decoder = state.decoder.get();
  PacketPtr without_end_code;
  if (packet != nullptr && EndsWithSequenceEnd(state, *packet)) {
    // The caller's packet is const and the clone shares its bytes, so they are copied before the
    // change. A packet of 1000 bytes becomes one of 996. The four bytes after it are zeroed
    // because decoders read past the end into the padding and would still find the code there.
    without_end_code.reset(av_packet_clone(packet));
    if (!without_end_code ||
        av_packet_make_writable(without_end_code.get()) < 0) {
      return kTestFailed;
    }
    without_end_code->size -= 4;
    std::memset(without_end_code->data + without_end_code->size, 0, 4);
    packet = without_end_code.get();
  }
  // The record and its key must be in place before the packet is sent, since the decoder may log
  // and take buffers during that call. Draining gets a record too, so pending is never empty while
  // results are taken.
  state.pending.push_back(std::make_unique<PacketRecord>(state.decide_lag > 0));
  PacketRecord& sent = *state.pending.back();
  sent.place = {state.stream->index, time};
  sent.muted = problems_.muted();
  sent.joining = problems_.joining();
  decoder->opaque = sent.lines.key();
  int status = kPassed;
  {
    ScopedPacketTarget lines(&sent.lines);
    int result = avcodec_send_packet(decoder, packet);
    if (result == AVERROR(ENOMEM)) status = kTestFailed;
    if (status == kPassed && result < 0 && result != AVERROR(EAGAIN) &&
        result != AVERROR_EOF) {
      PacketRecord& damaged = ResultPacket(state);
      damaged.damage.push_back(
          {damaged.place, "packet cannot be decoded: " + ErrorText(result)});
    }
    // While a threaded decoder drains, each of the packets still in its
    // threads may fail in turn; the results of the others follow.
    size_t failures_left = packet == nullptr ? state.pending.size() : 1;
    while (status == kPassed) {
      result = avcodec_receive_frame(decoder, frame_.get());
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
      if (result == AVERROR(ENOMEM)) {
        status = kTestFailed;
        break;
      }
      if (result < 0) {
        // A threaded decoder answers here for a packet sent earlier, which
        // one thread would have refused when it was sent.
        PacketRecord& damaged = ResultPacket(state);
        damaged.damage.push_back(
            {damaged.place, (state.decide_lag > 0 ? "packet cannot be decoded: "
                                                  : "decoding failed: ") +
                                ErrorText(result)});
        if (--failures_left == 0) break;
        continue;
      }
      TakeFrame(state, time, &FramePacket(state));
      av_frame_unref(frame_.get());
      // The budget covers the frames of all streams together: 5096 packets allow 81536 frames.
      if (++frames_ > max_packets_ * kFramesPerPacket) {
        sent.damage.push_back(
            {sent.place, "more frames than packets can hold"});
        status = kProblemsFound;
      }
    }
  }
  // The block above has ended, so no log target points into a record that DecidePackets now
  // destroys. After a drain or a failure nothing is kept back, as no later packet would push the
  // records out.
  const bool more_follow = packet != nullptr && status == kPassed;
  DecidePackets(state, more_follow ? state.decide_lag : 0);
  return status;
}

// A packet that holds nothing but the code is left whole: cut to size 0 it would tell the decoder
// that the stream has ended.
bool MediaTest::EndsWithSequenceEnd(const StreamState& state,
                                    const AVPacket& packet) {
  static const uint8_t kSequenceEnd[] = {0, 0, 1, 0xB7};
  const AVCodecID codec = state.stream->codecpar->codec_id;
  return (codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO) &&
         packet.size > 4 &&
         std::memcmp(packet.data + packet.size - 4, kSequenceEnd, 4) == 0;
}

// Suppose A logged an error and has a picture, B logged one and has none, and C, the newest,
// logged nothing. The first failure goes to B, the second to A because B now has damage, and a
// third to C.
PacketRecord& MediaTest::ResultPacket(StreamState& state) {
  PacketRecord* with_picture = nullptr;
  for (const auto& record : state.pending) {
    if (!record->damage.empty() || !record->lines.has_error_line()) continue;
    if (!record->lines.has_picture()) return *record;
    if (with_picture == nullptr) with_picture = record.get();
  }
  return with_picture != nullptr ? *with_picture : *state.pending.back();
}

// The frame's record must still be pending to be found, which is what the lag in DecidePackets
// provides for.
PacketRecord& MediaTest::FramePacket(StreamState& state) const {
  for (const auto& record : state.pending) {
    if (record->lines.key() == frame_->opaque) return *record;
  }
  return *state.pending.back();
}

// FFmpeg's levels fall as severity rises, so this takes in errors and anything graver.
bool MediaTest::SaysASliceFailed(const LogPiece& piece) {
  return piece.level <= AV_LOG_ERROR &&
         (piece.text.find("error while decoding MB") != std::string::npos ||
          piece.text.find("Error at MB:") != std::string::npos ||
          piece.text.compare(0, 11, "concealing ") == 0);
}

// "bits_left=-5" is loose, as 5 is less than 8; "bits_left=12" is not.
bool MediaTest::IsLooseBitCount(const LogPiece& piece) {
  static const char kPrefix[] = "bits_left=";
  constexpr size_t kPrefixLength = sizeof kPrefix - 1;
  constexpr int kByteBits = 8;
  return piece.level <= AV_LOG_ERROR &&
         piece.text.compare(0, kPrefixLength, kPrefix) == 0 &&
         std::abs(std::atoi(piece.text.c_str() + kPrefixLength)) < kByteBits;
}

// Either frame size may be 0 when unknown, so the larger one is used. With both unknown the answer
// is no, and the packet's lines are kept.
bool MediaTest::DecodedInFull(const StreamState& state,
                              const PacketRecord& record) {
  const int full =
      std::max(state.decoder->frame_size, state.stream->codecpar->frame_size);
  return full > 0 && record.samples == full;
}

void MediaTest::DecidePackets(StreamState& state, size_t keep) {
  while (state.pending.size() > keep) {
    std::unique_ptr<PacketRecord> record = std::move(state.pending.front());
    state.pending.pop_front();
    std::vector<LogPiece> pieces = record->lines.Close();
    // A single "bits_left=3" in a full, undamaged frame is dropped; "bits_left=3" together with
    // "bits_left=-4" makes two, and both stay.
    if (record->damage.empty() && DecodedInFull(state, *record) &&
        std::count_if(pieces.begin(), pieces.end(), IsLooseBitCount) == 1) {
      pieces.erase(
          std::remove_if(pieces.begin(), pieces.end(), IsLooseBitCount),
          pieces.end());
    }
    // With frame threads a frame's error flags may arrive or not, depending on timing. Where the
    // packet's own error lines tell of the trouble, the flags are left out, so that the report is
    // the same on each run. Flags without such lines are kept.
    const bool lines_tell =
        state.frame_threads &&
        std::any_of(pieces.begin(), pieces.end(), [](const LogPiece& piece) {
          return piece.level <= AV_LOG_ERROR;
        });
    std::vector<Damage> damage;
    for (Damage& found : record->damage) {
      if (!(found.frame_flags && lines_tell)) {
        damage.push_back(std::move(found));
      }
    }
    const bool slice_failed =
        state.frame_threads &&
        std::any_of(pieces.begin(), pieces.end(), SaysASliceFailed);
    // The record brings the state from when its packet was sent, perhaps many packets ago. The
    // current state belongs to another packet and is put back afterwards.
    const bool muted = problems_.muted();
    const bool joining = problems_.joining();
    problems_.SetMuted(record->muted);
    problems_.SetJoining(record->joining);
    problems_.SetPlace(record->place);
    if (state.cover) problems_.SetSideStream("the cover picture");
    problems_.HoldLines();
    for (const LogPiece& piece : pieces) {
      problems_.AddLogPiece(piece.level, piece.source.c_str(),
                            piece.text.c_str());
    }
    // The lines are held until here because their weight depends on the whole packet: damage, or a
    // failed slice alone, makes them count as damage. They come before the damage they explain.
    problems_.ReleaseLines(!damage.empty() || slice_failed);
    for (const Damage& found : damage) {
      problems_.Error(found.place, found.text);
    }
    problems_.SetSideStream("");
    problems_.SetMuted(muted);
    problems_.SetJoining(joining);
  }
}

void MediaTest::DecideAllPackets() {
  for (StreamState& state : streams_) DecidePackets(state, 0);
}

void MediaTest::TakeFrame(StreamState& state, double packet_time,
                          PacketRecord* decoded_from) {
  ++state.frames;
  const AVFrame* frame = frame_.get();
  // Added up over all frames of the packet, for DecodedInFull to compare with a full frame.
  decoded_from->samples += frame->nb_samples;
  const AVRational time_base = state.stream->time_base;
  const double start = frame->best_effort_timestamp != AV_NOPTS_VALUE
                           ? Seconds(frame->best_effort_timestamp, time_base)
                           : packet_time;
  if (frame->decode_error_flags != 0 ||
      (frame->flags & AV_FRAME_FLAG_CORRUPT)) {
    // The last value marks damage known from frame flags alone, the kind that DecidePackets may
    // drop in favour of the log lines.
    decoded_from->damage.push_back(
        {{state.stream->index, start},
         Format("frame decoded with errors (flags %#x)",
                static_cast<unsigned>(frame->decode_error_flags)),
         true});
  }
  // For audio the sample count is more exact than the packet's duration: 1024 samples at 48000 Hz
  // last 0.0213 s. Video keeps the duration, which is 0 when unknown.
  double length = Seconds(frame->pkt_duration, time_base);
  if (frame->nb_samples > 0 && frame->sample_rate > 0) {
    length = static_cast<double>(frame->nb_samples) / frame->sample_rate;
  }
  state.decoded_end = std::max(state.decoded_end, start + length);
}

}  // namespace media_check
