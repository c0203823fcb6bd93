/*
 * Turns results and facts into bytes and back, and moves them over a socket as frames: a 32-bit
 * length, then that many bytes. The fields carry no tags, so FrameReader must read exactly what
 * FrameWriter writes, in the same order; change both together. Numbers keep the machine's own byte
 * order, as both ends are the same program on one machine. The reader remembers the first field
 * that does not fit and gives zeros and empty strings from then on, so callers may read everything
 * and ask ok() once, before they use any of it.
 */
#include "isolate/worker_protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/host.h"

namespace quorvel_cli {

namespace {

// Without a descriptor that tells of the peer's end, it is looked for this
// often while an answer is awaited.
constexpr auto kEndCheckInterval = std::chrono::milliseconds(100);

// Reads exactly size bytes; false as ReceiveFrame says.
bool ReadFully(int fd, char* data, size_t size, const Deadline& deadline,
               const PeerWatch* watch, bool* timed_out) {
  while (size > 0) {
    // Without a deadline the watch is not consulted either: the read below simply blocks until
    // data or the end of the stream comes.
    if (deadline) {
      // Rounded up, since 0.4 ms left would otherwise become 0 and count as a timeout too early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                               Clock::now());
      if (left.count() <= 0) {
        *timed_out = true;
        return false;
      }
      // Cuts the wait into slices: with 250 ms left it waits 100, 100 and 50 ms, and asks Ended
      // after each slice that brings no input.
      if (watch != nullptr && watch->fd() < 0) {
        left = std::min<std::chrono::milliseconds>(left, kEndCheckInterval);
      }
      bool input = false;
      bool watched = false;
      const int ready =
          host::WaitForInput(fd, watch != nullptr ? watch->fd() : -1,
                             static_cast<int>(left.count()), &input, &watched);
      // Starting over does not lengthen the wait, because the deadline is a point in time and not
      // a duration.
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return false;
      if (!input) {
        // What the peer sent before it ended is read first.
        if (watch != nullptr && (watched || watch->Ended())) {
          return false;
        }
        continue;  // the deadline check above decides
      }
    }
    const int64_t got = host::Read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    // 0 is the end of the stream. It is a failure here even between two frames, and *timed_out
    // stays as it was, which lets the caller tell it from a timeout.
    if (got <= 0) return false;
    // A stream may deliver less than was asked for, even part of the 4-byte length, so the loop
    // goes on with the rest.
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

void FrameWriter::U8(uint8_t value) {
  bytes_.push_back(static_cast<char>(value));
}

void FrameWriter::U32(uint32_t value) {
  bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The length goes first, so the text may hold any bytes, newlines and zeros included: "abc" takes
// 7 bytes.
void FrameWriter::Text(const std::string& text) {
  U32(static_cast<uint32_t>(text.size()));
  bytes_ += text;
}

void FrameWriter::Lines(const std::vector<ReportLine>& lines) {
  U32(static_cast<uint32_t>(lines.size()));
  for (const ReportLine& line : lines) {
    // A negative kind survives the trip: -1 travels as 4294967295, and the reader's cast to
    // int32_t makes it -1 again.
    U32(static_cast<uint32_t>(line.kind));
    Text(line.text);
  }
}

void FrameWriter::Facts(const ConfigFacts& facts) {
  // Each list is preceded by its count, which is all that tells the reader where the list ends.
  U32(static_cast<uint32_t>(facts.modules.size()));
  for (const ModuleFacts& module : facts.modules) {
    Text(module.name);
    Text(module.path);
    Text(module.found_path);
    U32(module.revision);
    Text(module.version);
    U32(static_cast<uint32_t>(module.patterns.size()));
    for (const std::string& pattern : module.patterns) Text(pattern);
  }
  Text(facts.module_dirs);
  Text(facts.ignore_patterns);
  Text(facts.trace_file);
  U8(facts.running_counters ? 1 : 0);
}

void FrameWriter::Result(const FileResult& result) {
  U8(static_cast<uint8_t>(result.outcome));
  U32(result.errors);
  U32(result.warnings);
  Lines(result.lines);
  U32(static_cast<uint32_t>(result.problems.size()));
  for (const Problem& problem : result.problems) {
    U32(static_cast<uint32_t>(problem.kind));
    Text(problem.module);
    Text(problem.text);
  }
  Text(result.message);
  Text(result.type);
  // The 64-bit size goes as two halves, the low one first: 5368709120 (5 GiB) is sent as
  // 1073741824 and then 1.
  U32(static_cast<uint32_t>(result.size));
  U32(static_cast<uint32_t>(result.size >> 32));
  Text(result.modified);
  U32(static_cast<uint32_t>(result.members.size()));
  for (const MemberResult& member : result.members) {
    Text(member.name);
    // Recursive: a member's result is written whole, with any members of its own.
    Result(member.result);
  }
}

// pos_ moves only after this has agreed, so it never passes the end and the subtraction cannot
// wrap. With 10 bytes and pos_ at 8, a request for 4 fails and sets ok_ to false for good; after
// that even Has(0) is false.
bool FrameReader::Has(size_t count) {
  if (ok_ && bytes_.size() - pos_ >= count) return true;
  ok_ = false;
  return false;
}

uint8_t FrameReader::U8() {
  if (!Has(1)) return 0;
  return static_cast<uint8_t>(bytes_[pos_++]);
}

uint32_t FrameReader::U32() {
  uint32_t value = 0;
  if (!Has(sizeof value)) return 0;
  // Copied, not read through a pointer, because after a text of odd length pos_ need not be
  // aligned for a uint32_t.
  std::memcpy(&value, bytes_.data() + pos_, sizeof value);
  pos_ += sizeof value;
  return value;
}

std::string FrameReader::Text() {
  const uint32_t size = U32();
  // The length comes from the frame, so it is checked against the bytes left before anything is
  // copied.
  if (!Has(size)) return "";
  std::string text = bytes_.substr(pos_, size);
  pos_ += size;
  return text;
}

std::vector<ReportLine> FrameReader::Lines() {
  std::vector<ReportLine> lines;
  const uint32_t count = U32();
  // The count is not relied on: each line takes at least 8 bytes, so a count too large for the
  // frame clears ok_ and ends the loop early. The lists below are read in the same way.
  for (uint32_t i = 0; i < count && ok_; ++i) {
    ReportLine line;
    line.kind = static_cast<int32_t>(U32());
    line.text = Text();
    lines.push_back(std::move(line));
  }
  return lines;
}

ConfigFacts FrameReader::Facts() {
  ConfigFacts facts;
  const uint32_t modules = U32();
  for (uint32_t i = 0; i < modules && ok_; ++i) {
    ModuleFacts module;
    module.name = Text();
    module.path = Text();
    module.found_path = Text();
    module.revision = U32();
    module.version = Text();
    const uint32_t patterns = U32();
    for (uint32_t j = 0; j < patterns && ok_; ++j) {
      module.patterns.push_back(Text());
    }
    facts.modules.push_back(std::move(module));
  }
  facts.module_dirs = Text();
  facts.ignore_patterns = Text();
  facts.trace_file = Text();
  facts.running_counters = U8() != 0;
  return facts;
}

FileResult FrameReader::Result() {
  FileResult result;
  const uint8_t outcome = U8();
  // A number beyond the last outcome makes the whole frame malformed. The cast below still takes
  // place, but the callers drop the result when ok() is false.
  if (outcome > static_cast<uint8_t>(kLastOutcome)) ok_ = false;
  result.outcome = static_cast<Outcome>(outcome);
  result.errors = U32();
  result.warnings = U32();
  result.lines = Lines();
  const uint32_t problems = U32();
  for (uint32_t i = 0; i < problems && ok_; ++i) {
    Problem problem;
    problem.kind = static_cast<int32_t>(U32());
    problem.module = Text();
    problem.text = Text();
    result.problems.push_back(std::move(problem));
  }
  result.message = Text();
  result.type = Text();
  result.size = U32();
  // A statement of its own, since the order of two U32 calls within one expression would not be
  // fixed and the halves could be swapped.
  result.size |= static_cast<uint64_t>(U32()) << 32;
  result.modified = Text();
  const uint32_t members = U32();
  for (uint32_t i = 0; i < members && ok_; ++i) {
    MemberResult member;
    member.name = Text();
    member.result = Result();
    result.members.push_back(std::move(member));
  }
  return result;
}

bool SendFrame(int fd, std::string_view payload) {
  // Past the limit the 32-bit length would be cut, and the peer would read
  // the rest as frames of its own.
  if (payload.size() > kMaxFrameBytes) return false;
  const uint32_t size = static_cast<uint32_t>(payload.size());
  std::string frame(reinterpret_cast<const char*>(&size), sizeof size);
  frame += payload;
  const char* data = frame.data();
  size_t left = frame.size();
  // One send may take only part of the frame, so the rest is offered again until all of it is
  // gone.
  while (left > 0) {
    // A dead peer is an answer to handle, not a reason to die of SIGPIPE.
    const int64_t sent = host::Send(fd, data, left);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    left -= static_cast<size_t>(sent);
  }
  return true;
}

// One deadline covers the length and the payload together, so a peer that sends slowly does not
// gain time. *timed_out is only ever set to true; the caller clears it beforehand.
bool ReceiveFrame(int fd, std::string* payload, const Deadline& deadline,
                  const PeerWatch* watch, bool* timed_out) {
  uint32_t size = 0;
  if (!ReadFully(fd, reinterpret_cast<char*>(&size), sizeof size, deadline,
                 watch, timed_out) ||
      size > kMaxFrameBytes) {
    return false;
  }
  // Reached only with a length within the limit, so a damaged one does not lead to a huge
  // allocation. A length of 0 is a valid frame and gives an empty payload.
  payload->assign(size, '\0');
  return ReadFully(fd, payload->data(), size, deadline, watch, timed_out);
}

}  // namespace quorvel_cli
