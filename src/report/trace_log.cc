#include "report/trace_log.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "common/text.h"
#include "platform/platform.h"

namespace qv {

namespace {

void Append(const std::string& path, const char* format, va_list args) {
  if (path.empty()) return;
  std::string line = FormatBounded(kMaxTraceLineChars, format, args);
  // A line cut at the limit still ends the line, so that the next one
  // starts on its own.
  const size_t format_length = std::strlen(format);
  if (line.size() == kMaxTraceLineChars && format_length > 0 &&
      format[format_length - 1] == '\n') {
    line.back() = '\n';
  }
  // Opening the trace file must not disturb the code that the step being
  // traced left for its caller.
  const uint32_t saved_code = platform::ThreadErrorCode();
  platform::AppendToTraceFile(path, line.c_str(), kTraceRotationBytes);
  platform::SetThreadErrorCode(saved_code);
}

}  // namespace

void TraceLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Append(platform::TraceFilePath(), format, args);
  va_end(args);
}

std::string TraceWriter::path() const {
  return path_ ? *path_ : platform::TraceFilePath();
}

void TraceWriter::Line(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  Append(path(), format, args);
  va_end(args);
}

}  // namespace qv
