// The test loop: open, probe, decoders, read every packet.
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

// Carries one test from the first look at the bytes to the verdict. Run makes problems_ the log
// target and calls RunChecks, which turns away empty, RIFX and text files, settles on a demuxer,
// opens the bytes through a MemoryInput, probes the streams and opens their decoders. ReadAll then
// hands each packet to HandlePacket, DecodeTails adds the end of a partial test, and the structure
// checks and the summary come last. Damage is collected in problems_ rather than returned, so that
// later steps still run; kTestFailed means that the test itself could not be done.
int MediaTest::Run() {
  ScopedLogTarget target(&problems_);
  const int result = RunChecks();
  // Only kTestFailed passes through as it is. RunChecks returns kPassed after reading a damaged
  // file to its end, and the problem count then makes that kProblemsFound.
  if (result == kTestFailed) {
    problems_.Finish();
    return kTestFailed;
  }
  problems_.Finish();
  return problems_.problem_count() > 0 ? kProblemsFound : kPassed;
}

int MediaTest::RunChecks() {
  // This must come first: LooksLikeText reads data_[0] without asking for the length.
  if (length_ == 0) {
    problems_.Error({}, "empty file: no media data");
    return kProblemsFound;
  }
  // FFmpeg's limit says nothing about the file's health, so this is a failed test and not a
  // problem found.
  if (length_ >= 12 && std::memcmp(data_, "RIFX", 4) == 0) {
    problems_.Message(
        "cannot check: big-endian RIFF (RIFX) files are not "
        "read by FFmpeg");
    return kTestFailed;
  }
  const std::string extension = LowerExtension(file_name_);
  for (const char* shared : kExtensionsSharedWithText) {
    if (extension == shared && LooksLikeText(data_, length_)) {
      problems_.Message(
          "not media: the file is text (source code or a translation "
          "file of this name), nothing to check");
      return kPassed;
    }
  }
  int score = 0;
  const AVInputFormat* format = ProbeAfterTags(data_, length_, &score);
  // A headerless kind is what its name says unless the bytes are plainly
  // something else, as FFmpeg's own probe decides with the name. Any
  // bytes decode as raw audio, so nothing more can be asked of them.
  const HeaderlessKind* named = FindHeaderlessKind(extension);
  // The name wins only over a missing or weak probe result: a score of AVPROBE_SCORE_EXTENSION
  // still yields to it, one point more keeps the probed format. A demuxer that this FFmpeg was
  // built without gives null and ends in the error below.
  if (named != nullptr &&
      (format == nullptr || score <= AVPROBE_SCORE_EXTENSION)) {
    format = av_find_input_format(named->demuxer);
  }
  if (format == nullptr) {
    problems_.Error({}, Format("not a media file that FFmpeg can read "
                               "(%zu bytes; no format recognised)",
                               length_));
    return kProblemsFound;
  }
  CheckExtension(format);
  if (RendersPackets(format->name)) {
    // A renderer makes as many packets as the music lasts, whatever the
    // file's size: the time budget alone bounds them.
    max_packets_ = std::numeric_limits<int64_t>::max() / kFramesPerPacket;
  }
  // The report is kept in a member because HandlePacket asks it later whether the data runs to the
  // end of the file.
  container_ = CheckContainer(data_, length_, format->name, &pages_);
  for (const ContainerFinding& finding : container_.findings) {
    if (finding.level == ContainerFinding::kError) {
      problems_.Error({}, finding.text);
    } else {
      problems_.Warning({}, finding.text);
    }
  }
  // Declared before the FormatPtr below and so destroyed after it: the demuxer is closed while its
  // input still exists.
  MemoryInput input(data_, length_, &pages_);
  if (input.io() == nullptr) return kTestFailed;
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) return kTestFailed;
  raw->pb = input.io();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  // FFmpeg polls this during long work of its own, so the deadline also holds inside a single call
  // and not just between packets.
  raw->interrupt_callback.callback = &MediaTest::Interrupted;
  raw->interrupt_callback.opaque = this;
  if (HeaderDescribesStreams(format)) raw->probesize = kHeaderProbeSize;
  problems_.SetQuietWarnings(true);
  int result = avformat_open_input(&raw, "", format, nullptr);
  if (result < 0) {  // raw is freed
    problems_.SetQuietWarnings(false);
    if (result == AVERROR(ENOMEM)) return kTestFailed;
    problems_.Error({}, Format("not a media file that FFmpeg can read "
                               "as %s: %s",
                               format->long_name, ErrorText(result).c_str()));
    return kProblemsFound;
  }
  // Ownership starts only after a successful open, since a failed one has freed the context
  // already. format_ merely borrows the pointer, as do the stream pointers in streams_: they are
  // valid until RunChecks returns.
  FormatPtr context(raw);
  format_ = context.get();
  // A recording starts where the recorder tuned in, mostly between two
  // keyframes: what the decoders say of the frames before the first one
  // while the streams are probed is no damage. Every packet is decoded
  // again below from there on.
  starts_anywhere_ = std::string(format->name) == "mpegts";
  problems_.SetMuted(starts_anywhere_);
  result = avformat_find_stream_info(format_, nullptr);
  problems_.SetMuted(false);
  problems_.SetQuietWarnings(false);
  if (result == AVERROR(ENOMEM)) return kTestFailed;
  // Not the end of the test: the error is noted, and the streams are decoded with whatever
  // parameters were found.
  if (result < 0) {
    problems_.Error(
        {}, "stream parameters could not be found: " + ErrorText(result));
  }
  result = OpenDecoders();
  if (result != kPassed) return result;
  DescribeStreams();
  // Nothing can be said of a file without any stream to decode, unless an error is known already.
  // A video-only file with decode_video off does not end here: main_streams_ is 1 and undecodable_
  // is empty, so its packets are still read and its structure checked.
  if (decoded_streams_ == 0 && problems_.error_count() == 0 &&
      (!undecodable_.empty() || main_streams_ == 0)) {
    std::string names;
    for (const auto& stream : undecodable_) {
      names += (names.empty() ? "" : ", ") + stream.second;
    }
    problems_.Message(names.empty()
                          ? std::string("cannot check: the file holds no "
                                        "audio or video stream")
                          : "cannot check: no decoder for " + names);
    return kTestFailed;
  }
  // Some streams decode; those that cannot are named.
  for (const auto& [place, name] : undecodable_) {
    problems_.Warning(place, Format("no decoder for codec %s; the stream "
                                    "is not decoded",
                                    name.c_str()));
  }
  result = ReadAll();
  // Threaded decoders may still have undecided packets when reading ends early. They are reported
  // before the result is looked at, or their damage would be lost.
  DecideAllPackets();
  if (result != kPassed) return result;
  // The tails come after the whole read because HandlePacket marks there, in wants_tail, which
  // streams went past their first window.
  if (partial_) {
    result = DecodeTails();
    DecideAllPackets();
    if (result != kPassed) return result;
  }
  CheckStructure();
  problems_.SettleQuietLines();
  problems_.Message(Summary());
  return kPassed;
}

// Static, as FFmpeg calls it through a plain function pointer with the test in opaque; any value
// but 0 makes FFmpeg give up. ReadAll asks it before each packet too.
int MediaTest::Interrupted(void* opaque) {
  const auto* test = static_cast<const MediaTest*>(opaque);
  return std::chrono::steady_clock::now() > test->deadline_ ? 1 : 0;
}

// A cover picture follows the video setting whatever its codec type. Subtitles and data are not
// decoded.
bool MediaTest::Decodes(const AVStream* stream) const {
  const AVMediaType type = stream->codecpar->codec_type;
  if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) {
    return settings_.decode_video;
  }
  return type == AVMEDIA_TYPE_AUDIO ||
         (type == AVMEDIA_TYPE_VIDEO && settings_.decode_video);
}

int MediaTest::OpenDecoders() {
  // The index in streams_ is FFmpeg's stream index, by which StateOf finds a packet's state.
  streams_.resize(format_->nb_streams);
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const int result = OpenDecoder(i);
    if (result != kPassed) return result;
  }
  return kPassed;
}

// A stream without a usable decoder is no failure of the test: state.decoder stays null, and
// HandlePacket counts its packets without decoding them. Only a lack of memory returns
// kTestFailed.
int MediaTest::OpenDecoder(unsigned index) {
  StreamState& state = streams_[index];
  state.stream = format_->streams[index];
  const AVCodecParameters* parameters = state.stream->codecpar;
  state.cover = (state.stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  state.main = !state.cover && (parameters->codec_type == AVMEDIA_TYPE_AUDIO ||
                                parameters->codec_type == AVMEDIA_TYPE_VIDEO);
  // Counted before the settings are asked, so that a stream left out by choice still counts as
  // present.
  if (state.main) ++main_streams_;
  if (!Decodes(state.stream)) return kPassed;
  const Place place{static_cast<int>(index), -1};
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (codec == nullptr) {
    if (state.main) {
      std::string name = avcodec_get_name(parameters->codec_id);
      if (parameters->codec_id == AV_CODEC_ID_NONE) {
        name +=
            Format(" (stream %u, codec tag %#x)", index, parameters->codec_tag);
      }
      undecodable_.push_back({place, name});
    }
    return kPassed;
  }
  CodecPtr decoder(avcodec_alloc_context3(codec));
  if (!decoder) return kTestFailed;
  // Any failure other than memory is kept in result: it skips avcodec_open2 and is reported with
  // that call's own errors.
  int result = avcodec_parameters_to_context(decoder.get(), parameters);
  if (result == AVERROR(ENOMEM)) return kTestFailed;
  // Video decoders share the cores with the other tests in progress;
  // audio decoders gain nothing from threads. Damage is reported, not
  // hidden, and never stops decoding.
  const bool threads_help =
      parameters->codec_type == AVMEDIA_TYPE_VIDEO && !state.cover &&
      (codec->capabilities &
       (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS)) != 0;
  decoder->thread_count =
      threads_help ? DecodeThreadCount(UsableCores(), ActiveTest::count(),
                                       settings_.decode_threads, length_)
                   : 1;
  decoder->get_buffer2 = &MediaTest::GetBuffer;
#if LIBAVCODEC_VERSION_MAJOR < 60
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  decoder->thread_safe_callbacks = 1;  // GetBuffer is
#pragma GCC diagnostic pop
#endif
  // The decoder needs the time base to move timestamps when it drops samples at the start of a
  // stream.
  decoder->pkt_timebase = state.stream->time_base;
  // AV_EF_EXPLODE is left out, as it would make decoders give up at errors they can pass over. The
  // checks chosen also complain about some intact data, which EndsWithSequenceEnd and
  // IsLooseBitCount deal with.
  decoder->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER;
  decoder->max_pixels = kMaxPixels;
  if (result >= 0) result = avcodec_open2(decoder.get(), codec, nullptr);
  if (result == AVERROR(ENOMEM)) return kTestFailed;
  if (result < 0) {
    problems_.Error(place, Format("the %s decoder cannot be opened: %s",
                                  codec->name, ErrorText(result).c_str()));
    return kPassed;
  }
  // active_thread_type is known only after avcodec_open2. Without threads the lag is 0, and each
  // packet is decided as soon as it has been decoded.
  state.frame_threads = (decoder->active_thread_type & FF_THREAD_FRAME) != 0;
  state.decide_lag = decoder->active_thread_type != 0 ? kDecideLag : 0;
  state.decoder = std::move(decoder);
  state.waiting_for_key =
      starts_anywhere_ && parameters->codec_type == AVMEDIA_TYPE_VIDEO;
  if (state.main) ++decoded_streams_;
  return kPassed;
}

void MediaTest::DescribeStreams() {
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
        // An unspecified layout has a channel count but no speaker positions, so it reads "6
        // channels".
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
  // streams_text_ is set before this return because Summary needs it with or without a log.
  if (log_ == nullptr) return;
  log_->SetTypeText("%s", format_->iformat->long_name);
  log_->SetVText("%s", streams.c_str());
  if (format_->duration > 0) {
    log_->SetDText(
        "%s", DurationText(Seconds(format_->duration, AV_TIME_BASE_Q)).c_str());
  }
}

// Reading that stops early still returns kPassed, so that the decoders are drained and the end
// checks run. Only a lack of memory or a failing status from HandlePacket or Decode leaves at
// once.
int MediaTest::ReadAll() {
  PacketPtr packet(av_packet_alloc());
  frame_.reset(av_frame_alloc());
  if (!packet || !frame_) return kTestFailed;
  double last_time = -1;
  int64_t packets = 0;
  for (;;) {
    // A file of 1000 bytes may give 4096 + 1000 = 5096 packets; the next round stops. Rounds that
    // end in EAGAIN count too, so a demuxer that makes no progress cannot loop forever.
    if (++packets > max_packets_) {
      problems_.Error({-1, last_time},
                      Format("reading stopped after %lld packets: more "
                             "than a file of %zu bytes can hold",
                             static_cast<long long>(packets - 1), length_));
      break;
    }
    if (Interrupted(this)) {
      problems_.Error({-1, last_time},
                      "reading stopped: the file takes longer to test than "
                      "its size allows");
      break;
    }
    // Lines logged while reading belong to no known stream yet, so they get the time of the packet
    // before.
    problems_.SetPlace({-1, last_time});
    const int result = av_read_frame(format_, packet.get());
    if (result == AVERROR_EOF) break;
    if (result == AVERROR(ENOMEM)) return kTestFailed;
    if (result == AVERROR(EAGAIN)) continue;
    if (result < 0) {
      problems_.Error({-1, last_time}, "reading stopped: " + ErrorText(result));
      break;
    }
    const int status = HandlePacket(packet.get(), &last_time);
    av_packet_unref(packet.get());
    if (status != kPassed) return status;
  }
  // A null packet drains the frames that a decoder holds back. This is done after an early stop as
  // well.
  for (StreamState& state : streams_) {
    if (!state.decoder) continue;
    const int status = Decode(state, nullptr, -1);
    if (status != kPassed) return status;
    ReportStartBeforeKey(state);
  }
  return kPassed;
}

std::string MediaTest::Summary() const {
  int64_t packets = 0;
  int64_t frames = 0;
  // An unknown duration is AV_NOPTS_VALUE, which is negative; the end of the last decoded frame
  // then stands in for it.
  double end =
      format_->duration > 0 ? Seconds(format_->duration, AV_TIME_BASE_Q) : 0;
  for (const StreamState& state : streams_) {
    packets += state.packets;
    frames += state.frames;
    if (format_->duration <= 0) end = std::max(end, state.decoded_end);
  }
  // The stream count includes subtitles and data, while the names in brackets are those of audio
  // and video only.
  std::string text =
      Format("%s, %s, %u streams (%s): %lld packets read, %lld frames decoded",
             format_->iformat->long_name, DurationText(end).c_str(),
             format_->nb_streams, streams_text_.c_str(),
             static_cast<long long>(packets), static_cast<long long>(frames));
  if (partial_ && tail_decoded_) {
    text += Format(
        " (partial test: every packet read, the first and last "
        "%g s decoded)",
        settings_.partial_seconds);
  }
  return text;
}

}  // namespace media_check
