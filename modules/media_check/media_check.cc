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
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

#include "container_checks.h"
#include "decode_threads.h"
#include "demuxer_kinds.h"
#include "log_routing.h"
#include "memory_input.h"
#include "page_release.h"
#include "quorvel_module.h"

namespace media_check {
namespace {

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

uint32_t ReadLe32(const unsigned char* data) {
  return uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
         uint32_t{data[3]} << 24;
}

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

// The container families that a file's extension promises, as tokens of
// FFmpeg's demuxer names ("mov,mp4,m4a,3gp,3g2,mj2" holds "mp4").
struct ExtensionFamily {
  const char* extension;
  const char* demuxers;  // tokens separated by ","
  const char* name;
};
constexpr ExtensionFamily kExtensionFamilies[] = {
    {"mp3", "mp3", "MP3"},           {"mp2", "mp3", "MPEG audio"},
    {"mp1", "mp3", "MPEG audio"},    {"wav", "wav,w64", "WAV"},
    {"aif", "aiff", "AIFF"},         {"aiff", "aiff", "AIFF"},
    {"aifc", "aiff", "AIFF-C"},      {"ogg", "ogg", "Ogg"},
    {"oga", "ogg", "Ogg"},           {"ogv", "ogg", "Ogg"},
    {"opus", "ogg", "Opus"},         {"spx", "ogg", "Speex"},
    {"m4a", "mp4", "MP4"},           {"m4b", "mp4", "MP4"},
    {"m4v", "mp4", "MP4"},           {"mp4", "mp4", "MP4"},
    {"mov", "mp4", "QuickTime"},     {"3gp", "mp4", "3GP"},
    {"3g2", "mp4", "3GP2"},          {"mkv", "matroska", "Matroska"},
    {"mka", "matroska", "Matroska"}, {"webm", "matroska", "WebM"},
    {"avi", "avi", "AVI"},           {"flv", "flv", "FLV"},
    {"wma", "asf", "Windows Media"}, {"wmv", "asf", "Windows Media"},
    {"asf", "asf", "ASF"},           {"ac3", "ac3,eac3", "AC-3"},
    {"aac", "aac", "AAC"},           {"ape", "ape", "Monkey's Audio"},
    {"wv", "wv", "WavPack"},         {"flac", "flac", "FLAC"},
    {"mpc", "mpc,mpc8", "Musepack"}, {"tta", "tta", "TTA"},
    {"ts", "mpegts", "MPEG-TS"},     {"m2ts", "mpegts", "MPEG-TS"},
    {"mts", "mpegts", "MPEG-TS"},    {"trp", "mpegts", "MPEG-TS"},
    {"tp", "mpegts", "MPEG-TS"},     {"vob", "mpeg", "VOB"},
    {"caf", "caf", "CAF"},           {"eac3", "eac3,ac3", "E-AC-3"},
    {"divx", "avi", "DivX AVI"},     {"f4v", "mp4", "F4V"},
    {"m4r", "mp4", "MP4"},           {"rm", "rm", "RealMedia"},
    {"rmvb", "rm", "RealMedia"},     {"mpa", "mp3", "MPEG audio"},
    {"ogm", "ogg", "Ogg"},           {"dv", "dv", "DV"},
    {"w64", "w64", "Wave64"},        {"au", "au", "Sun AU"},
};

// Extensions that source code uses as well (TypeScript's .ts and .mts, Qt's
// translation files): such a file that holds text is not media at all.
constexpr const char* kExtensionsSharedWithText[] = {"ts", "mts"};

// The file's extension after its last dot, in lower case; empty without one.
std::string LowerExtension(const std::string& file_name) {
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
bool LooksLikeText(const unsigned char* data, size_t length) {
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

bool HasToken(const std::string& list, const std::string& token) {
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(',', start), list.size());
    if (list.compare(start, end - start, token) == 0) return true;
    start = end + 1;
  }
  return false;
}

// What the bytes are, in words, for the extension check.
std::string ContentName(const AVInputFormat* format) {
  const std::string name = format->name;
  if (name == "jpeg_pipe" || name == "image2") return "a JPEG image";
  if (name == "png_pipe") return "a PNG image";
  if (name == "gif" || name == "gif_pipe") return "a GIF image";
  if (name == "flac") return "FLAC audio";
  if (name.find("_pipe") != std::string::npos) return "an image";
  return format->long_name != nullptr ? format->long_name : format->name;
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

class MediaTest {
 public:
  MediaTest(const unsigned char* data, size_t length, bool partial,
            const Settings& settings, const std::string& file_name,
            TOLogging* log)
      : data_(data),
        length_(length),
        partial_(partial),
        settings_(settings),
        file_name_(file_name),
        problems_(log, settings.policy),
        pages_(data, length),
        max_packets_(kBasePacketBudget + static_cast<int64_t>(length)),
        deadline_(std::chrono::steady_clock::now() + kBaseTimeBudget +
                  kTimeBudgetPerMegabyte * static_cast<int64_t>(length >> 20)),
        log_(log) {}

  int Run() {
    ScopedLogTarget target(&problems_);
    const int result = RunChecks();
    if (result == kTestFailed) {
      problems_.Finish();
      return kTestFailed;
    }
    problems_.Finish();
    return problems_.problem_count() > 0 ? kProblemsFound : kPassed;
  }

 private:
  int RunChecks() {
    if (length_ == 0) {
      problems_.Error({}, "empty file: no media data");
      return kProblemsFound;
    }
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
    container_ = CheckContainer(data_, length_, format->name, &pages_);
    for (const ContainerFinding& finding : container_.findings) {
      if (finding.is_error) {
        problems_.Error({}, finding.text);
      } else {
        problems_.Warning({}, finding.text);
      }
    }
    MemoryInput input(data_, length_, &pages_);
    if (input.io() == nullptr) return kTestFailed;
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) return kTestFailed;
    raw->pb = input.io();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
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
    if (result < 0) {
      problems_.Error(
          {}, "stream parameters could not be found: " + ErrorText(result));
    }
    result = OpenDecoders();
    if (result != kPassed) return result;
    DescribeStreams();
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
    DecideAllPackets();
    if (result != kPassed) return result;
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

  // A warning when the content is not what the file's extension says.
  void CheckExtension(const AVInputFormat* format) {
    const std::string extension = LowerExtension(file_name_);
    for (const ExtensionFamily& family : kExtensionFamilies) {
      if (extension != family.extension) continue;
      const std::string demuxers = family.demuxers;
      size_t start = 0;
      while (start <= demuxers.size()) {
        const size_t end = std::min(demuxers.find(',', start), demuxers.size());
        if (HasToken(format->name, demuxers.substr(start, end - start))) {
          return;
        }
        start = end + 1;
      }
      problems_.Warning({}, Format("the content is %s, not %s",
                                   ContentName(format).c_str(), family.name));
      return;
    }
    // The programs that play a headerless kind go by the name alone: to
    // them other content is noise.
    const HeaderlessKind* named = FindHeaderlessKind(extension);
    if (named != nullptr && std::strcmp(format->name, named->demuxer) != 0) {
      problems_.Error({}, Format("the content is %s, not %s",
                                 ContentName(format).c_str(), named->name));
    }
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
    const AVCodecParameters* parameters = state.stream->codecpar;
    state.cover =
        (state.stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    state.main =
        !state.cover && (parameters->codec_type == AVMEDIA_TYPE_AUDIO ||
                         parameters->codec_type == AVMEDIA_TYPE_VIDEO);
    if (state.main) ++main_streams_;
    if (!Decodes(state.stream)) return kPassed;
    const Place place{static_cast<int>(index), -1};
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr) {
      if (state.main) {
        std::string name = avcodec_get_name(parameters->codec_id);
        if (parameters->codec_id == AV_CODEC_ID_NONE) {
          name += Format(" (stream %u, codec tag %#x)", index,
                         parameters->codec_tag);
        }
        undecodable_.push_back({place, name});
      }
      return kPassed;
    }
    CodecPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder) return kTestFailed;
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
    state.frame_threads = (decoder->active_thread_type & FF_THREAD_FRAME) != 0;
    state.decide_lag = decoder->active_thread_type != 0 ? kDecideLag : 0;
    state.decoder = std::move(decoder);
    state.waiting_for_key =
        starts_anywhere_ && parameters->codec_type == AVMEDIA_TYPE_VIDEO;
    if (state.main) ++decoded_streams_;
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

  // Reads every packet of the file; a full test decodes them all, a partial
  // one the first PartialSeconds of each stream, counted from the stream's
  // own first timestamp.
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
        break;
      }
      if (Interrupted(this)) {
        problems_.Error({-1, last_time},
                        "reading stopped: the file takes longer to test than "
                        "its size allows");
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
    }
    for (StreamState& state : streams_) {
      if (!state.decoder) continue;
      const int status = Decode(state, nullptr, -1);
      if (status != kPassed) return status;
      ReportStartBeforeKey(state);
    }
    return kPassed;
  }

  void ReportStartBeforeKey(StreamState& state) {
    if (state.before_first_key == 0) return;
    problems_.Message(Format(
        "stream %d: the video begins %lld packets before its first "
        "keyframe, as a recording started in mid-stream does; those packets "
        "cannot be decoded and are left out",
        state.stream->index, static_cast<long long>(state.before_first_key)));
    state.before_first_key = 0;
  }

  StreamState& StateOf(const AVPacket* packet) {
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

  static double PacketTime(const StreamState& state, const AVPacket* packet,
                           double last_time) {
    const int64_t timestamp =
        packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    return timestamp != AV_NOPTS_VALUE
               ? Seconds(timestamp, state.stream->time_base)
               : last_time;
  }

  int HandlePacket(AVPacket* packet, double* last_time) {
    StreamState& state = StateOf(packet);
    const double time = PacketTime(state, packet, *last_time);
    *last_time = time;
    ++state.packets;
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
        state.head_end = HUGE_VAL;
      }
    }
    if (time >= 0 || state.has_first_time) {
      const double duration =
          packet->duration > 0
              ? Seconds(packet->duration, state.stream->time_base)
              : 0;
      state.packet_end = std::max(state.packet_end, time + duration);
    }
    NoteTrimmedSamples(state, packet);
    const AVCodecID codec = state.stream->codecpar->codec_id;
    const bool mpeg_audio = codec == AV_CODEC_ID_MP3 ||
                            codec == AV_CODEC_ID_MP2 ||
                            codec == AV_CODEC_ID_MP1;
    if (mpeg_audio) {
      state.last_size = packet->size;
      state.last_frame_length = MpegAudioFrameLength(
          packet->data, static_cast<size_t>(std::max(packet->size, 0)));
      state.last_time = time;
    }
    const Place place{packet->stream_index, time};
    // The last packet of data that runs to the end of the file, as a
    // streaming writer leaves it, is short but complete.
    const bool ends_open_data = container_.data_runs_to_end &&
                                packet->pos >= 0 &&
                                static_cast<uint64_t>(packet->pos) +
                                        static_cast<uint64_t>(packet->size) >=
                                    length_;
    if ((packet->flags & AV_PKT_FLAG_CORRUPT) && !ends_open_data) {
      problems_.Error(place, Format("damaged or incomplete packet (%d bytes)",
                                    packet->size));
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
      state.settling = state.before_first_key > 0;
    } else if (key) {
      state.settling = false;
    }
    // The first packet past the window ends it, in decoding order: a later
    // packet shown earlier (a B-frame) may refer to the packets left out.
    if (partial_ && state.main &&
        (state.wants_tail || time >= state.head_end)) {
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
    problems_.SetJoining(state.settling);
    const int status = Decode(state, packet, time);
    problems_.SetJoining(false);
    return status;
  }

  // The second half of a partial test: the last PartialSeconds of each
  // stream that the first part did not reach, decoded after a seek near the
  // end. Lines while decoding up to the window are dropped: a decoder that
  // starts in the middle of a stream may complain about what it missed.
  int DecodeTails() {
    constexpr double kPreRollSeconds = 1.0;
    bool any_tail = false;
    double earliest = 0;
    for (StreamState& state : streams_) {
      if (!state.wants_tail) continue;
      state.tail_start = std::max(state.head_end,
                                  state.packet_end - settings_.partial_seconds);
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
      result = av_seek_frame(format_, -1, 0,
                             AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE);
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

  int DecodeTailPacket(AVPacket* packet, double* last_time) {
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

  void NoteTrimmedSamples(StreamState& state, const AVPacket* packet) {
    size_t size = 0;
    const uint8_t* skip =
        av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    const int sample_rate = state.stream->codecpar->sample_rate;
    if (skip == nullptr || size < 10 || sample_rate <= 0) return;
    state.trimmed_at_end =
        static_cast<double>(ReadLe32(skip + 4)) / sample_rate;
  }

  // Names the packet that a frame is decoded from in the frame, whichever
  // thread decodes it, so that the frame's error flags go to that packet.
  static int GetBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
    const int result = avcodec_default_get_buffer2(context, frame, flags);
    frame->opaque = context->opaque;
    PacketLines::NotePicture(context->opaque);
    return result;
  }

  // Sends packet (null: the end of the stream) and takes the frames that
  // come out. What the decoder says decides: an error result or error flags
  // on a frame is damage; FFmpeg's lines about a packet that decodes cleanly
  // are not. A threaded decoder answers for a packet later; its verdict
  // waits (see StreamState::pending).
  int Decode(StreamState& state, const AVPacket* packet, double time) {
    AVCodecContext* decoder = state.decoder.get();
    PacketPtr without_end_code;
    if (packet != nullptr && EndsWithSequenceEnd(state, *packet)) {
      without_end_code.reset(av_packet_clone(packet));
      if (!without_end_code ||
          av_packet_make_writable(without_end_code.get()) < 0) {
        return kTestFailed;
      }
      without_end_code->size -= 4;
      std::memset(without_end_code->data + without_end_code->size, 0, 4);
      packet = without_end_code.get();
    }
    state.pending.push_back(
        std::make_unique<PacketRecord>(state.decide_lag > 0));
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
              {damaged.place,
               (state.decide_lag > 0 ? "packet cannot be decoded: "
                                     : "decoding failed: ") +
                   ErrorText(result)});
          if (--failures_left == 0) break;
          continue;
        }
        TakeFrame(state, time, &FramePacket(state));
        av_frame_unref(frame_.get());
        if (++frames_ > max_packets_ * kFramesPerPacket) {
          sent.damage.push_back(
              {sent.place, "more frames than packets can hold"});
          status = kProblemsFound;
        }
      }
    }
    const bool more_follow = packet != nullptr && status == kPassed;
    DecidePackets(state, more_follow ? state.decide_lag : 0);
    return status;
  }

  // An MPEG-1/2 video elementary stream ends with a sequence end code,
  // which FFmpeg's parser leaves in the last picture's packet: the decoder
  // takes its 32 bits for the last slice's and calls them an "end
  // mismatch" with the bitstream checks on. The code ends the stream; the
  // slice ends before it.
  static bool EndsWithSequenceEnd(const StreamState& state,
                                  const AVPacket& packet) {
    static const uint8_t kSequenceEnd[] = {0, 0, 1, 0xB7};
    const AVCodecID codec = state.stream->codecpar->codec_id;
    return (codec == AV_CODEC_ID_MPEG1VIDEO ||
            codec == AV_CODEC_ID_MPEG2VIDEO) &&
           packet.size > 4 &&
           std::memcmp(packet.data + packet.size - 4, kSequenceEnd, 4) == 0;
  }

  // The packet that an error result belongs to. Results come back in the
  // order the packets were sent, some late, and the packets before the one
  // that failed have been decoded by then: the oldest undecided packet
  // without damage yet that logged an error line and got no picture (a
  // packet that cannot be decoded gets none), else the oldest such one
  // with a picture, else the newest.
  static PacketRecord& ResultPacket(StreamState& state) {
    PacketRecord* with_picture = nullptr;
    for (const auto& record : state.pending) {
      if (!record->damage.empty() || !record->lines.has_error_line()) continue;
      if (!record->lines.has_picture()) return *record;
      if (with_picture == nullptr) with_picture = record.get();
    }
    return with_picture != nullptr ? *with_picture : *state.pending.back();
  }

  // The packet that frame_ was decoded from, or the newest where the
  // decoder did not say.
  PacketRecord& FramePacket(StreamState& state) const {
    for (const auto& record : state.pending) {
      if (record->lines.key() == frame_->opaque) return *record;
    }
    return *state.pending.back();
  }

  // FFmpeg flags a frame whose damage it concealed, but with frame threads
  // the flag reaches the frame handed out only when its thread finished in
  // time. These lines, logged for the packet itself, say it whatever the
  // timing: a slice of the H.264 or MPEG-4 decoder that failed, and the
  // concealment of damage.
  static bool SaysASliceFailed(const LogPiece& piece) {
    return piece.level <= AV_LOG_ERROR &&
           (piece.text.find("error while decoding MB") != std::string::npos ||
            piece.text.find("Error at MB:") != std::string::npos ||
            piece.text.compare(0, 11, "concealing ") == 0);
  }

  // The MP3 decoder reads each granule's Huffman data to the length its
  // side information gives, and (with the buffer checks on) says by how
  // many bits the data missed that length. Less than a byte in one granule
  // of a frame that decodes to its full length is an encoder that counted
  // its bits loosely; a wrong length also moves the next granule's start,
  // which then misses too, and damaged data mostly misses by more. (An
  // encoder that pads its granules everywhere is known by how often it
  // does, ProblemLog::SettleQuietLines.)
  static bool IsLooseBitCount(const LogPiece& piece) {
    static const char kPrefix[] = "bits_left=";
    constexpr size_t kPrefixLength = sizeof kPrefix - 1;
    constexpr int kByteBits = 8;
    return piece.level <= AV_LOG_ERROR &&
           piece.text.compare(0, kPrefixLength, kPrefix) == 0 &&
           std::abs(std::atoi(piece.text.c_str() + kPrefixLength)) < kByteBits;
  }

  static bool DecodedInFull(const StreamState& state,
                            const PacketRecord& record) {
    const int full =
        std::max(state.decoder->frame_size, state.stream->codecpar->frame_size);
    return full > 0 && record.samples == full;
  }

  // Reports the oldest packets of a stream until keep are left, as a
  // decoder that answers at once would have: the packet's lines with their
  // place, as damage when the packet is damaged, and then the damage.
  void DecidePackets(StreamState& state, size_t keep) {
    while (state.pending.size() > keep) {
      std::unique_ptr<PacketRecord> record = std::move(state.pending.front());
      state.pending.pop_front();
      std::vector<LogPiece> pieces = record->lines.Close();
      if (record->damage.empty() && DecodedInFull(state, *record) &&
          std::count_if(pieces.begin(), pieces.end(), IsLooseBitCount) == 1) {
        pieces.erase(
            std::remove_if(pieces.begin(), pieces.end(), IsLooseBitCount),
            pieces.end());
      }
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
      problems_.ReleaseLines(!damage.empty() || slice_failed);
      for (const Damage& found : damage) {
        problems_.Error(found.place, found.text);
      }
      problems_.SetSideStream("");
      problems_.SetMuted(muted);
      problems_.SetJoining(joining);
    }
  }

  void DecideAllPackets() {
    for (StreamState& state : streams_) DecidePackets(state, 0);
  }

  void TakeFrame(StreamState& state, double packet_time,
                 PacketRecord* decoded_from) {
    ++state.frames;
    const AVFrame* frame = frame_.get();
    decoded_from->samples += frame->nb_samples;
    const AVRational time_base = state.stream->time_base;
    const double start = frame->best_effort_timestamp != AV_NOPTS_VALUE
                             ? Seconds(frame->best_effort_timestamp, time_base)
                             : packet_time;
    if (frame->decode_error_flags != 0 ||
        (frame->flags & AV_FRAME_FLAG_CORRUPT)) {
      decoded_from->damage.push_back(
          {{state.stream->index, start},
           Format("frame decoded with errors (flags %#x)",
                  static_cast<unsigned>(frame->decode_error_flags)),
           true});
    }
    double length = Seconds(frame->pkt_duration, time_base);
    if (frame->nb_samples > 0 && frame->sample_rate > 0) {
      length = static_cast<double>(frame->nb_samples) / frame->sample_rate;
    }
    state.decoded_end = std::max(state.decoded_end, start + length);
  }

  void CheckStructure() {
    CheckMp3LastFrames();
    // A renderer's duration is the music's, not a header's promise.
    if (!RendersPackets(format_->iformat->name)) CheckDurations();
  }

  // The demuxer hands over a cut last MPEG audio frame as it is, and the
  // decoder decodes what there is.
  // A program stream that ends with its end code was written to its end,
  // whatever its last frame's header says.
  void CheckMp3LastFrames() {
    for (const StreamState& state : streams_) {
      if (state.last_frame_length <= state.last_size) continue;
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

  // The offset of the end code that ends a program stream, or length_.
  size_t ProgramEnd() const {
    static const unsigned char kEndCode[] = {0, 0, 1, 0xB9};
    if (std::string(format_->iformat->name) != "mpeg" || length_ < 4 ||
        std::memcmp(data_ + length_ - 4, kEndCode, 4) != 0) {
      return length_;
    }
    return length_ - 4;
  }

  // Where a stream's data ends: the end of its last packet, or of its last
  // decoded frame with the padding that the decoder drops.
  static double StreamEnd(const StreamState& state) {
    return std::max(state.packet_end,
                    state.decoded_end >= 0
                        ? state.decoded_end + state.trimmed_at_end
                        : -1.0);
  }

  // The durations that the headers announce against where the streams end:
  // catches a file cut between packets. A duration counts from the first
  // packet; the start time is later where the decoder skips the encoder's
  // delay (MP3, AAC). Covers, subtitles and data streams are left out of
  // the streams' own checks; the file's duration counts them all.
  void CheckDurations() {
    if (format_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
      return;  // a guess from the bit rate promises nothing
    }
    double main_end = -1;
    double any_end = -1;
    double first_time = format_->start_time != AV_NOPTS_VALUE
                            ? Seconds(format_->start_time, AV_TIME_BASE_Q)
                            : 0;
    const uint32_t problems_before = problems_.problem_count();
    for (const StreamState& state : streams_) {
      if (state.stream == nullptr || state.cover) continue;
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

  void CheckEnd(const Place& place, double announced, double decoded,
                const char* what) {
    const double tolerance =
        std::max(kMinDurationTolerance, announced * kRelativeDurationTolerance);
    if (decoded + tolerance >= announced) return;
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
    if (partial_ && tail_decoded_) {
      text += Format(
          " (partial test: every packet read, the first and last "
          "%g s decoded)",
          settings_.partial_seconds);
    }
    return text;
  }

  const unsigned char* data_;
  size_t length_;
  bool partial_;
  const Settings& settings_;
  std::string file_name_;
  ProblemLog problems_;
  PageRelease pages_;
  int64_t max_packets_;
  std::chrono::steady_clock::time_point deadline_;
  TOLogging* log_;
  AVFormatContext* format_ = nullptr;
  ContainerReport container_;
  std::vector<StreamState> streams_;
  FramePtr frame_;
  int64_t frames_ = 0;
  int main_streams_ = 0;
  int decoded_streams_ = 0;
  std::vector<std::pair<Place, std::string>> undecodable_;
  bool tail_decoded_ = false;
  bool starts_anywhere_ = false;
  std::string streams_text_;
};

}  // namespace

Settings ReadSettings(TOConfig* config, std::string* problem) {
  quorvel::SettingReader reader(config, "MediaCheck");
  double partial_seconds = 10.0;
  bool decode_video = true;
  int32_t max_lines = 20;
  bool warnings_as_errors = false;
  reader.Number("PartialSeconds", &partial_seconds);
  reader.Flag("DecodeVideo", &decode_video);
  reader.WholeNumber("MaxErrors", &max_lines);
  int32_t decode_threads = 0;
  reader.WholeNumber("DecodeThreads", &decode_threads);
  reader.Flag("WarningsAsErrors", &warnings_as_errors);
  *problem = reader.problem();
  Settings settings;
  settings.partial_seconds = std::max(0.0, partial_seconds);
  settings.decode_video = decode_video;
  settings.policy.max_lines =
      static_cast<uint32_t>(std::max<int32_t>(0, max_lines));
  settings.policy.warnings_as_errors = warnings_as_errors;
  settings.decode_threads = std::max<int32_t>(0, decode_threads);
  const char* ignore = config->GetString("IgnoreMessages", "");
  settings.policy.ignore_patterns = SplitPatterns(ignore ? ignore : "");
  return settings;
}

std::string IdentifyMedia(const unsigned char* data, size_t length) {
  if (length == 0) return "";
  LogRouting routing;
  ScopedLogTarget silence(nullptr);
  int score = 0;
  const AVInputFormat* format = ProbeAfterTags(data, length, &score);
  if (format == nullptr) return "";
  return format->long_name != nullptr ? format->long_name : format->name;
}

int TestMedia(const unsigned char* data, size_t length, bool partial,
              const Settings& settings, TOLogging* log,
              const std::string& file_name) {
  LogRouting routing;
  ActiveTest counted;
  return MediaTest(data, length, partial, settings, file_name, log).Run();
}

}  // namespace media_check
