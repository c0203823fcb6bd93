// The seventeen report formats and their placeholder language.
#ifndef QUORVEL_REPORT_FORMATS_H_
#define QUORVEL_REPORT_FORMATS_H_

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "quorvel.h"

namespace qv {

// The report formats, indexed by format id + 12.
constexpr int32_t kFirstFormatId = -12;
constexpr int32_t kLastFormatId = 4;
constexpr size_t kFormatCount = kLastFormatId - kFirstFormatId + 1;

class CReportFormats {
 public:
  // 0 for an id outside -12 to 4.
  int Set(int32_t id, const char* text);
  const std::string& Get(int32_t id) const;
  // Whether any format shows %n, %e or %w.
  bool UsesRunningCounters() const;

 private:
  std::array<std::string, kFormatCount> formats_;
};

// What a report line can show of the run: the file under test, the module
// being called with its texts, and the counters.
struct ReportFacts {
  const std::string& file;
  const _TO_FILE_INFORMATION& info;
  const std::string& module_section;
  const std::string& type_text;
  const std::string& d_text;
  const std::string& v_text;
  uint32_t error_count;
  uint32_t warning_count;
  uint32_t file_count;
  // The moment (a UTC file time) that %y and %z show instead of the local
  // clock, as QVSetReportTime fixed it; none: the clock.
  std::optional<uint64_t> report_time = std::nullopt;
};

// The format with its placeholders replaced; %x is message_format expanded
// with message_args (taken as plain text when message_args is null). Cut at
// 2047 characters, each value at 1023.
std::string ExpandFormat(const std::string& format, const ReportFacts& facts,
                         const char* message_format, va_list* message_args);

}  // namespace qv

#endif  // QUORVEL_REPORT_FORMATS_H_
