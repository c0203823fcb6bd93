// One test of one file by MediaCheck, in jobs: the test loop
// (media_test.cc), the extension check, the packet verdicts, the tail
// window and the end checks, each in a file of its own.
#ifndef QUORVEL_MODULES_MEDIA_CHECK_MEDIA_TEST_H_
#define QUORVEL_MODULES_MEDIA_CHECK_MEDIA_TEST_H_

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

#include "common/page_release.h"
#include "container_checks.h"
#include "decode_threads.h"
#include "demuxer_kinds.h"
#include "log_routing.h"
#include "media_check.h"
#include "media_support.h"
#include "memory_input.h"
#include "problem_log.h"
#include "quorvel_module.h"
#include "stream_state.h"

namespace media_check {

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

  int Run();

 private:
  int RunChecks();

  // A warning when the content is not what the file's extension says.
  void CheckExtension(const AVInputFormat* format);

  static int Interrupted(void* opaque);

  bool Decodes(const AVStream* stream) const;

  int OpenDecoders();

  int OpenDecoder(unsigned index);

  void DescribeStreams();

  // Reads every packet of the file; a full test decodes them all, a partial
  // one the first PartialSeconds of each stream, counted from the stream's
  // own first timestamp.
  int ReadAll();

  void ReportStartBeforeKey(StreamState& state);

  StreamState& StateOf(const AVPacket* packet);

  static double PacketTime(const StreamState& state, const AVPacket* packet,
                           double last_time);

  int HandlePacket(AVPacket* packet, double* last_time);

  // The second half of a partial test: the last PartialSeconds of each
  // stream that the first part did not reach, decoded after a seek near the
  // end. Lines while decoding up to the window are dropped: a decoder that
  // starts in the middle of a stream may complain about what it missed.
  int DecodeTails();

  int DecodeTailPacket(AVPacket* packet, double* last_time);

  void NoteTrimmedSamples(StreamState& state, const AVPacket* packet);

  // Names the packet that a frame is decoded from in the frame, whichever
  // thread decodes it, so that the frame's error flags go to that packet.
  static int GetBuffer(AVCodecContext* context, AVFrame* frame, int flags);

  // Sends packet (null: the end of the stream) and takes the frames that
  // come out. What the decoder says decides: an error result or error flags
  // on a frame is damage; FFmpeg's lines about a packet that decodes cleanly
  // are not. A threaded decoder answers for a packet later; its verdict
  // waits (see StreamState::pending).
  int Decode(StreamState& state, const AVPacket* packet, double time);

  // An MPEG-1/2 video elementary stream ends with a sequence end code,
  // which FFmpeg's parser leaves in the last picture's packet: the decoder
  // takes its 32 bits for the last slice's and calls them an "end
  // mismatch" with the bitstream checks on. The code ends the stream; the
  // slice ends before it.
  static bool EndsWithSequenceEnd(const StreamState& state,
                                  const AVPacket& packet);

  // The packet that an error result belongs to. Results come back in the
  // order the packets were sent, some late, and the packets before the one
  // that failed have been decoded by then: the oldest undecided packet
  // without damage yet that logged an error line and got no picture (a
  // packet that cannot be decoded gets none), else the oldest such one
  // with a picture, else the newest.
  static PacketRecord& ResultPacket(StreamState& state);

  // The packet that frame_ was decoded from, or the newest where the
  // decoder did not say.
  PacketRecord& FramePacket(StreamState& state) const;

  // FFmpeg flags a frame whose damage it concealed, but with frame threads
  // the flag reaches the frame handed out only when its thread finished in
  // time. These lines, logged for the packet itself, say it whatever the
  // timing: a slice of the H.264 or MPEG-4 decoder that failed, and the
  // concealment of damage.
  static bool SaysASliceFailed(const LogPiece& piece);

  // The MP3 decoder reads each granule's Huffman data to the length its
  // side information gives, and (with the buffer checks on) says by how
  // many bits the data missed that length. Less than a byte in one granule
  // of a frame that decodes to its full length is an encoder that counted
  // its bits loosely; a wrong length also moves the next granule's start,
  // which then misses too, and damaged data mostly misses by more. (An
  // encoder that pads its granules everywhere is known by how often it
  // does, ProblemLog::SettleQuietLines.)
  static bool IsLooseBitCount(const LogPiece& piece);

  static bool DecodedInFull(const StreamState& state,
                            const PacketRecord& record);

  // Reports the oldest packets of a stream until keep are left, as a
  // decoder that answers at once would have: the packet's lines with their
  // place, as damage when the packet is damaged, and then the damage.
  void DecidePackets(StreamState& state, size_t keep);

  void DecideAllPackets();

  void TakeFrame(StreamState& state, double packet_time,
                 PacketRecord* decoded_from);

  void CheckStructure();

  // The demuxer hands over a cut last MPEG audio frame as it is, and the
  // decoder decodes what there is.
  // A program stream that ends with its end code was written to its end,
  // whatever its last frame's header says.
  void CheckMp3LastFrames();

  // The offset of the end code that ends a program stream, or length_.
  size_t ProgramEnd() const;

  // Where a stream's data ends: the end of its last packet, or of its last
  // decoded frame with the padding that the decoder drops.
  static double StreamEnd(const StreamState& state);

  // The durations that the headers announce against where the streams end:
  // catches a file cut between packets. A duration counts from the first
  // packet; the start time is later where the decoder skips the encoder's
  // delay (MP3, AAC). Covers, subtitles and data streams are left out of
  // the streams' own checks; the file's duration counts them all.
  void CheckDurations();

  void CheckEnd(const Place& place, double announced, double decoded,
                const char* what);

  std::string Summary() const;

  const unsigned char* data_;
  size_t length_;
  bool partial_;
  const Settings& settings_;
  std::string file_name_;
  ProblemLog problems_;
  qv::PageRelease pages_;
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

}  // namespace media_check

#endif  // QUORVEL_MODULES_MEDIA_CHECK_MEDIA_TEST_H_
