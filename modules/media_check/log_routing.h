// Routes FFmpeg's log lines to the test that caused them, so that nothing
// reaches stderr during a test.
//
// FFmpeg has one process-wide log callback. Every LogRouting that lives
// holds it installed; when the last one goes, FFmpeg's default callback is
// put back. A decoder's lines go to the packet it is decoding: the key of a
// PacketLines sits in the decoder context's opaque, which FFmpeg's frame
// threads copy into the contexts they log with. Every other line goes to
// the ProblemLog of the test running on the same thread. Lines that reach
// neither are dropped while a test is in progress anywhere in the process,
// and go to FFmpeg's default callback otherwise.
#ifndef QUORVEL_MODULES_MEDIA_CHECK_LOG_ROUTING_H_
#define QUORVEL_MODULES_MEDIA_CHECK_LOG_ROUTING_H_

#include <cstdint>
#include <string>
#include <vector>

#include "problem_log.h"

namespace media_check {

class LogRouting {
 public:
  LogRouting();
  ~LogRouting();
  LogRouting(const LogRouting&) = delete;
  LogRouting& operator=(const LogRouting&) = delete;

  // How many LogRouting objects hold the callback installed.
  static int users();
};

// Sends this thread's FFmpeg lines to target while it lives (null: drop
// them); the previous target comes back afterwards.
class ScopedLogTarget {
 public:
  explicit ScopedLogTarget(ProblemLog* target);
  ~ScopedLogTarget();
  ScopedLogTarget(const ScopedLogTarget&) = delete;
  ScopedLogTarget& operator=(const ScopedLogTarget&) = delete;

 private:
  bool previous_active_;
  ProblemLog* previous_;
};

// A piece of a line as FFmpeg logged it (see ProblemLog::AddLogPiece).
struct LogPiece {
  int level;
  std::string source;
  std::string text;
};

// The lines that FFmpeg logs about one packet. Those of a threaded decoder
// come from whichever thread decodes it: they find the packet by its key,
// until Close; later ones are dropped, and never touch a PacketLines that
// is gone. A decoder without threads logs on the test's thread, which
// needs no key (ScopedPacketTarget).
class PacketLines {
 public:
  explicit PacketLines(bool threaded);
  ~PacketLines();
  PacketLines(const PacketLines&) = delete;
  PacketLines& operator=(const PacketLines&) = delete;

  // The value for AVCodecContext::opaque while the packet decodes: null
  // for a decoder without threads.
  void* key() const { return reinterpret_cast<void*>(key_); }
  // Whether an error line has arrived so far.
  bool has_error_line() const;
  // Whether the decoder took a picture buffer for the packet so far.
  bool has_picture() const;
  // Notes a picture buffer taken for the packet of a key, if it is open.
  static void NotePicture(void* key);
  // Stops taking lines and hands over those that arrived.
  std::vector<LogPiece> Close();

 private:
  friend class PacketRegistry;
  void Add(int level, const char* source, const char* text);

  const uintptr_t key_;  // 0: on the test's thread only
  bool open_ = true;
  bool has_error_line_ = false;
  bool has_picture_ = false;
  std::vector<LogPiece> pieces_;
};

// Sends the lines logged on this thread that name no packet of their own
// (a bitstream filter's, a decoder context's without a key) to lines while
// it lives.
class ScopedPacketTarget {
 public:
  explicit ScopedPacketTarget(PacketLines* lines);
  ~ScopedPacketTarget();
  ScopedPacketTarget(const ScopedPacketTarget&) = delete;
  ScopedPacketTarget& operator=(const ScopedPacketTarget&) = delete;

 private:
  PacketLines* previous_;
};

}  // namespace media_check

#endif  // QUORVEL_MODULES_MEDIA_CHECK_LOG_ROUTING_H_
