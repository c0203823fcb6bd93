// The trace log: one line appended to the fixed trace file per step of
// set-up and testing.
#ifndef QUORVEL_REPORT_TRACE_LOG_H_
#define QUORVEL_REPORT_TRACE_LOG_H_

#include <cstddef>

namespace qv {

constexpr size_t kMaxTraceLineChars = 511;

// printf-style; the line is cut at kMaxTraceLineChars. Never fails visibly.
void TraceLog(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace qv

#endif  // QUORVEL_REPORT_TRACE_LOG_H_
