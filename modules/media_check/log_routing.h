// Routes FFmpeg's log lines to the ProblemLog of the test running on the
// same thread, so that nothing reaches stderr during a test.
//
// FFmpeg has one process-wide log callback. Every LogRouting that lives
// holds it installed; when the last one goes, FFmpeg's default callback is
// put back. Decoders run single-threaded, so FFmpeg logs on the thread that
// called it; lines logged on a thread without a target go to the default
// callback.
#ifndef QUORVEL_MODULES_MEDIA_CHECK_LOG_ROUTING_H_
#define QUORVEL_MODULES_MEDIA_CHECK_LOG_ROUTING_H_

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

}  // namespace media_check

#endif  // QUORVEL_MODULES_MEDIA_CHECK_LOG_ROUTING_H_
