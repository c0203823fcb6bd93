#include "media_check.h"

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
#include <cstring>
#include <memory>
#include <vector>

#include "log_routing.h"
#include "memory_input.h"
#include "quorvel_module.h"

namespace media_check {
namespace {

using quorvel::kPassed;
using quorvel::kProblemsFound;
using quorvel::kTestFailed;

// Probing looks at no more than this much of the file, as FFmpeg does.
constexpr size_t kMaxProbeSize = 1 << 20;
// A decoded picture larger than this is a damaged header, not a video.
constexpr int64_t kMaxPixels = 8192 * 8192;
// Budgets that end a test of a damaged file whatever its contents: packets
// and frames in proportion to the size (a packet takes at least one byte),
// and time, generously, as a last resort.
constexpr int64_t kBasePacketBudget = 4096;
constexpr int kFramesPerPacket = 16;
constexpr auto kBaseTimeBudget = std::chrono::seconds(30);
constexpr auto kTimeBudgetPerMegabyte = std::chrono::seconds(10);
// How far a stream may end before the time its header announces.
constexpr double kMinDurationTolerance = 0.1;
constexpr double kRelativeDurationTolerance = 0.005;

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

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

std::string Format(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string DurationText(double seconds) {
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

double Seconds(int64_t timestamp, AVRational time_base) {
  return static_cast<double>(timestamp) * av_q2d(time_base);
}

const AVInputFormat* ProbeFormat(const unsigned char* data, size_t length) {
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
    int score = 0;
    const AVInputFormat* format = av_probe_input_format3(&probe, 1, &score);
    if (format != nullptr && score > AVPROBE_SCORE_RETRY) return format;
    // With all there is to see, a format that is merely likely still wins:
    // the MP3 probe rates a stream whose start is damaged no higher.
    if (size == limit) {
      return format != nullptr && score == AVPROBE_SCORE_RETRY ? format
                                                               : nullptr;
    }
  }
}

// Where the MP3 frames of data should begin: after any ID3v2 tags.
size_t Mp3FirstFrameOffset(const unsigned char* data, size_t length) {
  size_t offset = 0;
  while (length - offset >= 10 && std::memcmp(data + offset, "ID3", 3) == 0) {
    const unsigned char* tag = data + offset;
    const size_t size = (size_t{tag[6]} & 0x7f) << 21 |
                        (size_t{tag[7]} & 0x7f) << 14 |
                        (size_t{tag[8]} & 0x7f) << 7 | (size_t{tag[9]} & 0x7f);
    const size_t footer = (tag[5] & 0x10) ? 10 : 0;
    if (size + footer > length - offset - 10) return length;
    offset += 10 + size + footer;
  }
  return offset;
}

bool IsMp3FrameSync(const unsigned char* data, size_t length, size_t offset) {
  return length - offset >= 2 && data[offset] == 0xff &&
         (data[offset + 1] & 0xe0) == 0xe0;
}

// The length of the MPEG audio frame whose header starts data, or 0 when
// the header gives none (free format, reserved values).
int MpegAudioFrameLength(const unsigned char* data, size_t length) {
  if (!IsMp3FrameSync(data, length, 0) || length < 4) return 0;
  static constexpr int kBitrates[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
  static constexpr int kSampleRates[3] = {44100, 48000, 32000};
  const int version = (data[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: 2.5
  const int layer = 4 - ((data[1] >> 1) & 3);
  const int bitrate_index = data[2] >> 4;
  const int rate_index = (data[2] >> 2) & 3;
  const int padding = (data[2] >> 1) & 1;
  if (version == 1 || layer == 4 || bitrate_index == 0 || bitrate_index == 15 ||
      rate_index == 3) {
    return 0;
  }
  const bool mpeg1 = version == 3;
  const int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
  const int bitrate = kBitrates[table][bitrate_index] * 1000;
  // MPEG-2 halves the MPEG-1 rates, MPEG-2.5 quarters them.
  const int sample_rate =
      kSampleRates[rate_index] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
  if (layer == 1) return (12 * bitrate / sample_rate + padding) * 4;
  if (layer == 3 && !mpeg1) return 72 * bitrate / sample_rate + padding;
  return 144 * bitrate / sample_rate + padding;
}

uint32_t ReadBe32(const unsigned char* data) {
  return uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 |
         uint32_t{data[2]} << 8 | uint32_t{data[3]};
}

uint32_t ReadLe32(const unsigned char* data) {
  return uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
         uint32_t{data[3]} << 24;
}

struct StreamState {
  AVStream* stream = nullptr;
  CodecPtr decoder;
  bool done = false;  // a partial test has reached its limit here
  double decoded_end = -1;
  int64_t packets = 0;
  int64_t frames = 0;
  // Where the packets start, and how much the decoder drops at the end
  // (encoder padding that the container announces).
  bool has_first_time = false;
  double first_time = 0;
  double trimmed_at_end = 0;
  // The latest packet: its size, what its frame header promises, and when.
  int last_size = 0;
  int last_frame_length = 0;
  double last_time = -1;
};

class MediaTest {
 public:
  MediaTest(const unsigned char* data, size_t length, bool partial,
            const Settings& settings, TOLogging* log)
      : data_(data),
        length_(length),
        partial_(partial),
        settings_(settings),
        problems_(log, settings.policy),
        max_packets_(kBasePacketBudget + static_cast<int64_t>(length)),
        deadline_(std::chrono::steady_clock::now() + kBaseTimeBudget +
                  kTimeBudgetPerMegabyte * static_cast<int64_t>(length >> 20)),
        log_(log) {}

  int Run() {
    ScopedLogTarget target(&problems_);
    const int result = RunChecks();
    problems_.Finish();
    if (result == kTestFailed) return kTestFailed;
    return problems_.problem_count() > 0 ? kProblemsFound : kPassed;
  }

 private:
  int RunChecks() {
    if (length_ == 0) {
      problems_.Error({}, "empty file: no media data");
      return kProblemsFound;
    }
    const AVInputFormat* format = ProbeFormat(data_, length_);
    if (format == nullptr) {
      problems_.Error({}, Format("not a media file that FFmpeg can read "
                                 "(%zu bytes; no format recognised)",
                                 length_));
      return kProblemsFound;
    }
    MemoryInput input(data_, length_);
    if (input.io() == nullptr) return kTestFailed;
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) return kTestFailed;
    raw->pb = input.io();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->interrupt_callback.callback = &MediaTest::Interrupted;
    raw->interrupt_callback.opaque = this;
    int result = avformat_open_input(&raw, "", format, nullptr);
    if (result < 0) {  // raw is freed
      if (result == AVERROR(ENOMEM)) return kTestFailed;
      problems_.Error({}, Format("not a media file that FFmpeg can read "
                                 "as %s: %s",
                                 format->long_name, ErrorText(result).c_str()));
      return kProblemsFound;
    }
    FormatPtr context(raw);
    format_ = context.get();
    result = avformat_find_stream_info(format_, nullptr);
    if (result == AVERROR(ENOMEM)) return kTestFailed;
    if (result < 0) {
      problems_.Error(
          {}, "stream parameters could not be found: " + ErrorText(result));
    }
    result = OpenDecoders();
    if (result != kPassed) return result;
    DescribeStreams();
    result = ReadAll();
    if (result != kPassed) return result;
    CheckStructure();
    problems_.Message(Summary());
    return kPassed;
  }

  static int Interrupted(void* opaque) {
    const auto* test = static_cast<const MediaTest*>(opaque);
    return std::chrono::steady_clock::now() > test->deadline_ ? 1 : 0;
  }

  bool Decodes(const AVStream* stream) const {
    const AVMediaType type = stream->codecpar->codec_type;
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) {
      return settings_.decode_video;
    }
    return type == AVMEDIA_TYPE_AUDIO ||
           (type == AVMEDIA_TYPE_VIDEO && settings_.decode_video);
  }

  int OpenDecoders() {
    streams_.resize(format_->nb_streams);
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      const int result = OpenDecoder(i);
      if (result != kPassed) return result;
    }
    return kPassed;
  }

  int OpenDecoder(unsigned index) {
    StreamState& state = streams_[index];
    state.stream = format_->streams[index];
    if (!Decodes(state.stream)) return kPassed;
    const AVCodecParameters* parameters = state.stream->codecpar;
    const Place place{static_cast<int>(index), -1};
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr) {
      problems_.Warning(place, Format("no decoder for codec %s; the stream "
                                      "is not decoded",
                                      avcodec_get_name(parameters->codec_id)));
      return kPassed;
    }
    CodecPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder) return kTestFailed;
    int result = avcodec_parameters_to_context(decoder.get(), parameters);
    if (result == AVERROR(ENOMEM)) return kTestFailed;
    // One thread, so that the decoder logs on this thread; damage is
    // reported, not hidden, and never stops decoding.
    decoder->thread_count = 1;
    decoder->pkt_timebase = state.stream->time_base;
    decoder->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER;
    decoder->max_pixels = kMaxPixels;
    if (result >= 0) result = avcodec_open2(decoder.get(), codec, nullptr);
    if (result == AVERROR(ENOMEM)) return kTestFailed;
    if (result < 0) {
      problems_.Error(place, Format("the %s decoder cannot be opened: %s",
                                    codec->name, ErrorText(result).c_str()));
      return kPassed;
    }
    state.decoder = std::move(decoder);
    return kPassed;
  }

  void DescribeStreams() {
    std::string streams;
    for (const StreamState& state : streams_) {
      const AVCodecParameters* parameters = state.stream->codecpar;
      std::string text = avcodec_get_name(parameters->codec_id);
      if (parameters->codec_type == AVMEDIA_TYPE_AUDIO) {
        const int channels = parameters->ch_layout.nb_channels;
        char layout[64] = "";
        if (parameters->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
          av_channel_layout_describe(&parameters->ch_layout, layout,
                                     sizeof layout);
        } else {
          std::snprintf(layout, sizeof layout, "%d channel%s", channels,
                        channels == 1 ? "" : "s");
        }
        text += Format(" %d Hz %s", parameters->sample_rate, layout);
      } else if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
        text += Format(" %dx%d", parameters->width, parameters->height);
      } else {
        continue;
      }
      streams += (streams.empty() ? "" : ", ") + text;
    }
    streams_text_ = streams;
    if (log_ == nullptr) return;
    log_->SetTypeText("%s", format_->iformat->long_name);
    log_->SetVText("%s", streams.c_str());
    if (format_->duration > 0) {
      log_->SetDText(
          "%s",
          DurationText(Seconds(format_->duration, AV_TIME_BASE_Q)).c_str());
    }
  }

  bool AllDone() const {
    bool any = false;
    for (const StreamState& state : streams_) {
      if (!state.decoder) continue;
      any = true;
      if (!state.done) return false;
    }
    return any;
  }

  int ReadAll() {
    PacketPtr packet(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!packet || !frame_) return kTestFailed;
    double last_time = -1;
    int64_t packets = 0;
    for (;;) {
      if (++packets > max_packets_) {
        problems_.Error({-1, last_time},
                        Format("reading stopped after %lld packets: more "
                               "than a file of %zu bytes can hold",
                               static_cast<long long>(packets - 1), length_));
        read_to_end_ = false;
        break;
      }
      if (Interrupted(this)) {
        problems_.Error({-1, last_time},
                        "reading stopped: the file takes longer to test than "
                        "its size allows");
        read_to_end_ = false;
        break;
      }
      problems_.SetPlace({-1, last_time});
      const int result = av_read_frame(format_, packet.get());
      if (result == AVERROR_EOF) break;
      if (result == AVERROR(ENOMEM)) return kTestFailed;
      if (result == AVERROR(EAGAIN)) continue;
      if (result < 0) {
        problems_.Error({-1, last_time},
                        "reading stopped: " + ErrorText(result));
        break;
      }
      const int status = HandlePacket(packet.get(), &last_time);
      av_packet_unref(packet.get());
      if (status != kPassed) return status;
      if (partial_ && AllDone()) {
        read_to_end_ = false;
        break;
      }
    }
    for (StreamState& state : streams_) {
      if (!state.decoder) continue;
      const int status = Decode(state, nullptr, -1);
      if (status != kPassed) return status;
    }
    return kPassed;
  }

  int HandlePacket(AVPacket* packet, double* last_time) {
    if (packet->stream_index >= static_cast<int>(streams_.size())) {
      // A stream that appeared while reading: not decoded.
      streams_.resize(format_->nb_streams);
      for (size_t i = 0; i < streams_.size(); ++i) {
        if (streams_[i].stream == nullptr) {
          streams_[i].stream = format_->streams[i];
        }
      }
    }
    StreamState& state = streams_[packet->stream_index];
    const int64_t timestamp =
        packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    const double time = timestamp != AV_NOPTS_VALUE
                            ? Seconds(timestamp, state.stream->time_base)
                            : *last_time;
    *last_time = time;
    ++state.packets;
    if (!state.has_first_time && timestamp != AV_NOPTS_VALUE) {
      state.has_first_time = true;
      state.first_time = time;
    }
    NoteTrimmedSamples(state, packet);
    if (partial_ && time >= settings_.partial_seconds) state.done = true;
    if (state.done) return kPassed;
    const AVCodecID codec = state.stream->codecpar->codec_id;
    if (codec == AV_CODEC_ID_MP3 || codec == AV_CODEC_ID_MP2 ||
        codec == AV_CODEC_ID_MP1) {
      state.last_size = packet->size;
      state.last_frame_length = MpegAudioFrameLength(
          packet->data, static_cast<size_t>(std::max(packet->size, 0)));
      state.last_time = time;
    }
    const Place place{packet->stream_index, time};
    if (packet->flags & AV_PKT_FLAG_CORRUPT) {
      problems_.Error(place, Format("damaged or incomplete packet (%d bytes)",
                                    packet->size));
    }
    return state.decoder ? Decode(state, packet, time) : kPassed;
  }

  void NoteTrimmedSamples(StreamState& state, const AVPacket* packet) {
    size_t size = 0;
    const uint8_t* skip =
        av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    const int sample_rate = state.stream->codecpar->sample_rate;
    if (skip == nullptr || size < 10 || sample_rate <= 0) return;
    state.trimmed_at_end =
        static_cast<double>(ReadLe32(skip + 4)) / sample_rate;
  }

  // Sends packet (null: the end of the stream) and takes the frames that
  // come out.
  int Decode(StreamState& state, const AVPacket* packet, double time) {
    const int index = state.stream->index;
    problems_.SetPlace({index, time});
    int result = avcodec_send_packet(state.decoder.get(), packet);
    if (result == AVERROR(ENOMEM)) return kTestFailed;
    if (result < 0 && result != AVERROR(EAGAIN) && result != AVERROR_EOF) {
      problems_.Error({index, time},
                      "packet cannot be decoded: " + ErrorText(result));
    }
    for (;;) {
      result = avcodec_receive_frame(state.decoder.get(), frame_.get());
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
      if (result == AVERROR(ENOMEM)) return kTestFailed;
      if (result < 0) {
        problems_.Error({index, time}, "decoding failed: " + ErrorText(result));
        break;
      }
      TakeFrame(state, time);
      av_frame_unref(frame_.get());
      if (++frames_ > max_packets_ * kFramesPerPacket) {
        problems_.Error({index, time}, "more frames than packets can hold");
        return kProblemsFound;
      }
    }
    return kPassed;
  }

  void TakeFrame(StreamState& state, double packet_time) {
    ++state.frames;
    const AVFrame* frame = frame_.get();
    const AVRational time_base = state.stream->time_base;
    const double start = frame->best_effort_timestamp != AV_NOPTS_VALUE
                             ? Seconds(frame->best_effort_timestamp, time_base)
                             : packet_time;
    if (frame->decode_error_flags != 0 ||
        (frame->flags & AV_FRAME_FLAG_CORRUPT)) {
      problems_.Error({state.stream->index, start},
                      Format("frame decoded with errors (flags %#x)",
                             static_cast<unsigned>(frame->decode_error_flags)));
    }
    double length = Seconds(frame->pkt_duration, time_base);
    if (frame->nb_samples > 0 && frame->sample_rate > 0) {
      length = static_cast<double>(frame->nb_samples) / frame->sample_rate;
    }
    state.decoded_end = std::max(state.decoded_end, start + length);
  }

  void CheckStructure() {
    const std::string name = format_->iformat->name;
    if (name == "mp3") CheckMp3Start();
    if (!read_to_end_) return;
    if (length_ >= 4 && std::memcmp(data_, "RIFF", 4) == 0) CheckRiffChunks();
    if (name.find("mp4") != std::string::npos) CheckIsoBoxes();
    CheckMp3LastFrames();
    CheckDurations();
    if (name == "ogg") CheckOggEnd();
  }

  // A RIFF file (WAV, AVI) is a chain of "RIFF" chunks whose sizes cover
  // the file; a chunk that reaches past the end is truncated.
  void CheckRiffChunks() {
    size_t offset = 0;
    while (length_ - offset >= 8 &&
           std::memcmp(data_ + offset, "RIFF", 4) == 0) {
      const size_t size = ReadLe32(data_ + offset + 4);
      if (size > length_ - offset - 8) {
        problems_.Error({}, Format("the RIFF chunk at offset %zu announces "
                                   "%zu bytes, but only %zu follow: the file "
                                   "is truncated",
                                   offset, size, length_ - offset - 8));
        return;
      }
      offset += 8 + size + (size & 1);
    }
  }

  // An MP4 (QuickTime, 3GP) file is a chain of boxes whose sizes cover the
  // file; the demuxer reads what there is of a cut index at the end.
  void CheckIsoBoxes() {
    size_t offset = 0;
    while (length_ - offset >= 8) {
      const unsigned char* box = data_ + offset;
      uint64_t size = ReadBe32(box);
      size_t header = 8;
      if (size == 0) return;  // the last box, to the end of the file
      if (size == 1 && length_ - offset >= 16) {
        size = uint64_t{ReadBe32(box + 8)} << 32 | ReadBe32(box + 12);
        header = 16;
      }
      char type[5] = {};
      for (int i = 0; i < 4; ++i) {
        type[i] = box[4 + i] >= 0x20 && box[4 + i] < 0x7f
                      ? static_cast<char>(box[4 + i])
                      : '?';
      }
      if (size < header || size > length_ - offset) {
        problems_.Error(
            {}, Format("the MP4 box \"%s\" at offset %zu announces %llu "
                       "bytes, but %zu follow: the file is truncated or "
                       "damaged",
                       type, offset, static_cast<unsigned long long>(size),
                       length_ - offset));
        return;
      }
      offset += static_cast<size_t>(size);
    }
    if (offset < length_) {
      problems_.Warning(
          {}, Format("%zu bytes after the last MP4 box", length_ - offset));
    }
  }

  // The demuxer hands over a cut last MPEG audio frame as it is, and the
  // decoder decodes what there is.
  void CheckMp3LastFrames() {
    for (const StreamState& state : streams_) {
      if (state.last_frame_length > state.last_size) {
        problems_.Error({state.stream->index, state.last_time},
                        Format("the last MP3 frame is incomplete: %d of %d "
                               "bytes (truncated file)",
                               state.last_size, state.last_frame_length));
      }
    }
  }

  // The MP3 demuxer skips junk before the first frame without a word; a
  // damaged start is only seen here.
  void CheckMp3Start() {
    const size_t offset = Mp3FirstFrameOffset(data_, length_);
    if (offset >= length_ || !IsMp3FrameSync(data_, length_, offset)) {
      problems_.Error({}, Format("no MP3 frame where the data starts (offset "
                                 "%zu): the start of the file is damaged",
                                 std::min(offset, length_)));
    }
  }

  // The durations that the headers announce against where the decoded
  // streams end: catches a file cut between packets. A duration counts from
  // the first packet; the start time is later where the decoder skips the
  // encoder's delay (MP3, AAC), and the decoder drops the padding at the end
  // that the container announces.
  void CheckDurations() {
    if (format_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
      return;  // a guess from the bit rate promises nothing
    }
    double decoded_end = -1;
    double first_time = format_->start_time != AV_NOPTS_VALUE
                            ? Seconds(format_->start_time, AV_TIME_BASE_Q)
                            : 0;
    const uint32_t problems_before = problems_.problem_count();
    for (const StreamState& state : streams_) {
      if (!state.decoder || state.frames == 0 ||
          (state.stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        continue;
      }
      const double end = state.decoded_end + state.trimmed_at_end;
      decoded_end = std::max(decoded_end, end);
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
      if (state.has_first_time) start = std::min(start, state.first_time);
      CheckEnd({stream->index, state.decoded_end},
               start + Seconds(stream->duration, stream->time_base), end,
               "the stream");
    }
    // The container's own duration, where no stream has told already
    // (Matroska announces only this one).
    if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0 &&
        decoded_end >= 0 && problems_.problem_count() == problems_before) {
      CheckEnd({-1, decoded_end},
               first_time + Seconds(format_->duration, AV_TIME_BASE_Q),
               decoded_end, "the file");
    }
  }

  void CheckEnd(const Place& place, double announced, double decoded,
                const char* what) {
    const double tolerance =
        std::max(kMinDurationTolerance, announced * kRelativeDurationTolerance);
    if (decoded + tolerance < announced) {
      problems_.Error(place, Format("%s ends at %.3f s, but its header "
                                    "announces %.3f s: data is missing "
                                    "(truncated or damaged file)",
                                    what, decoded, announced));
    }
  }

  // An Ogg stream ends with a page that carries the end-of-stream flag; a
  // file cut at a page boundary is only seen here.
  void CheckOggEnd() {
    constexpr size_t kHeaderSize = 27;
    constexpr size_t kMaxPageSize = kHeaderSize + 255 + 255 * 255;
    const size_t window = std::min(length_, kMaxPageSize);
    size_t page = length_;
    if (length_ >= 4) {
      const size_t lowest = length_ - window;
      for (size_t at = length_ - 4;; --at) {
        if (std::memcmp(data_ + at, "OggS", 4) == 0) {
          page = at;
          break;
        }
        if (at == lowest) break;
      }
    }
    if (page == length_ || length_ - page < kHeaderSize) {
      problems_.Error({},
                      "no complete Ogg page at the end of the file: "
                      "the file is truncated");
      return;
    }
    const unsigned char* header = data_ + page;
    const size_t segments = header[26];
    size_t page_size = kHeaderSize + segments;
    if (length_ - page >= page_size) {
      for (size_t i = 0; i < segments; ++i) page_size += header[27 + i];
    }
    if (length_ - page < page_size) {
      problems_.Error({}, Format("the last Ogg page (offset %zu) is "
                                 "incomplete: the file is truncated",
                                 page));
    } else if ((header[5] & 0x04) == 0) {
      problems_.Error({}, Format("the last Ogg page (offset %zu) lacks the "
                                 "end-of-stream flag: the file is truncated",
                                 page));
    } else if (length_ - page > page_size) {
      problems_.Warning({}, Format("%zu bytes after the last Ogg page",
                                   length_ - page - page_size));
    }
  }

  std::string Summary() const {
    int64_t packets = 0;
    int64_t frames = 0;
    double end =
        format_->duration > 0 ? Seconds(format_->duration, AV_TIME_BASE_Q) : 0;
    for (const StreamState& state : streams_) {
      packets += state.packets;
      frames += state.frames;
      if (format_->duration <= 0) end = std::max(end, state.decoded_end);
    }
    std::string text = Format(
        "%s, %s, %u streams (%s): %lld packets read, %lld frames decoded",
        format_->iformat->long_name, DurationText(end).c_str(),
        format_->nb_streams, streams_text_.c_str(),
        static_cast<long long>(packets), static_cast<long long>(frames));
    if (!read_to_end_ && partial_) {
      text +=
          Format(" (partial test: the first %g s)", settings_.partial_seconds);
    }
    return text;
  }

  const unsigned char* data_;
  size_t length_;
  bool partial_;
  const Settings& settings_;
  ProblemLog problems_;
  int64_t max_packets_;
  std::chrono::steady_clock::time_point deadline_;
  TOLogging* log_;
  AVFormatContext* format_ = nullptr;
  std::vector<StreamState> streams_;
  FramePtr frame_;
  int64_t frames_ = 0;
  bool read_to_end_ = true;
  std::string streams_text_;
};

}  // namespace

Settings ReadSettings(TOConfig* config) {
  Settings settings;
  settings.partial_seconds =
      std::max(0.0, config->GetFloat("PartialSeconds", 10.0f));
  settings.decode_video = config->GetBool("DecodeVideo", 1) != 0;
  settings.policy.max_lines = static_cast<uint32_t>(
      std::max<int32_t>(0, config->GetInteger("MaxErrors", 20)));
  settings.policy.warnings_as_errors =
      config->GetBool("WarningsAsErrors", 0) != 0;
  const char* ignore = config->GetString("IgnoreMessages", "");
  settings.policy.ignore_patterns = SplitPatterns(ignore ? ignore : "");
  return settings;
}

std::string IdentifyMedia(const unsigned char* data, size_t length) {
  if (length == 0) return "";
  LogRouting routing;
  ScopedLogTarget silence(nullptr);
  const AVInputFormat* format = ProbeFormat(data, length);
  if (format == nullptr) return "";
  return format->long_name != nullptr ? format->long_name : format->name;
}

int TestMedia(const unsigned char* data, size_t length, bool partial,
              const Settings& settings, TOLogging* log) {
  LogRouting routing;
  return MediaTest(data, length, partial, settings, log).Run();
}

}  // namespace media_check
