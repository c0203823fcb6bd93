// The frames a worker process and the program exchange over their socket:
// a 32-bit length (host order: both ends are the same program on the same
// machine) and that many bytes, the values of which FrameWriter writes and
// FrameReader reads back.
//
// The worker first sends whether its checker could be set up (a byte, the
// failure text, then the checker's ConfigFacts), then answers each request:
// kCheck and a path is checked (a FileResult back), kHeader and kFooter
// write the report header and footer (report lines back).
#ifndef QUORVEL_TOOLS_QUORVEL_ISOLATE_WORKER_PROTOCOL_H_
#define QUORVEL_TOOLS_QUORVEL_ISOLATE_WORKER_PROTOCOL_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checker.h"
#include "outcome.h"

namespace quorvel_cli {

constexpr char kCheck = 'C';
constexpr char kHeader = 'H';
constexpr char kFooter = 'F';

// A frame longer than this is a broken worker, not a report.
constexpr uint32_t kMaxFrameBytes = 1u << 30;

class FrameWriter {
 public:
  void U8(uint8_t value);
  void U32(uint32_t value);
  void Text(const std::string& text);
  void Lines(const std::vector<ReportLine>& lines);
  void Facts(const ConfigFacts& facts);
  void Result(const FileResult& result);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Reads what FrameWriter wrote; after the first short read every value is
// empty and ok() is false, as it is when bytes are left over.
class FrameReader {
 public:
  explicit FrameReader(const std::string& bytes) : bytes_(bytes) {}

  uint8_t U8();
  uint32_t U32();
  std::string Text();
  std::vector<ReportLine> Lines();
  ConfigFacts Facts();
  FileResult Result();  // an unknown outcome is not ok
  bool ok() const { return ok_ && pos_ == bytes_.size(); }

 private:
  bool Has(size_t count);

  const std::string& bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// The other end of a stream, whose end a reader also watches for: a
// process that the worker forked may hold its socket open after the worker
// itself has ended.
class PeerWatch {
 public:
  virtual ~PeerWatch() = default;
  // Readable once the peer has ended; -1 when Ended must be asked instead.
  virtual int fd() const = 0;
  virtual bool Ended() const = 0;
};

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// False when the peer is gone (never raises SIGPIPE), or the payload is
// longer than kMaxFrameBytes (nothing is sent then).
bool SendFrame(int fd, std::string_view payload);
// False at the end of the stream, on an error, for a frame longer than
// kMaxFrameBytes, when the watched peer (if any) ends first, or (with
// *timed_out set) when the deadline passes first.
bool ReceiveFrame(int fd, std::string* payload, const Deadline& deadline,
                  const PeerWatch* watch, bool* timed_out);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_ISOLATE_WORKER_PROTOCOL_H_
