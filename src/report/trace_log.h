// The trace log: one line appended to the trace file per step of set-up and
// testing, so that the last line shows how far a checker got.
#ifndef QUORVEL_REPORT_TRACE_LOG_H_
#define QUORVEL_REPORT_TRACE_LOG_H_

#include <cstdarg>
#include <cstddef>
#include <optional>
#include <string>

namespace qv {

constexpr size_t kMaxTraceLineChars = 511;
// Past this size the file is renamed to PATH.1 before the next line.
constexpr unsigned long long kTraceRotationBytes = 16ull * 1024 * 1024;

// printf-style, to the platform's default trace file; the line is cut at
// kMaxTraceLineChars. Never fails visibly.
void TraceLog(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// A checker's trace: the default file, another one, or none.
class TraceWriter {
 public:
  // Every line goes to path from now on; an empty path switches the trace
  // off.
  void SetPath(std::string path) { path_ = std::move(path); }
  // The file in force: the one set, or the default; "" when off.
  std::string path() const;

  void Line(const char* format, ...) const
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;

 private:
  std::optional<std::string> path_;
};

}  // namespace qv

#endif  // QUORVEL_REPORT_TRACE_LOG_H_
