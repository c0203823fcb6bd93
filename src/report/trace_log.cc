#include "report/trace_log.h"

#include <cstdarg>
#include <string>

#include "common/text.h"
#include "platform/platform.h"

namespace qv {

void TraceLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = FormatBounded(kMaxTraceLineChars, format, args);
  va_end(args);
  // Opening the trace file must not disturb the code that the step being
  // traced left for its caller.
  const uint32_t saved_code = platform::ThreadErrorCode();
  platform::AppendToTraceFile(line.c_str());
  platform::SetThreadErrorCode(saved_code);
}

}  // namespace qv
