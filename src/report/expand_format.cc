// Report formats and their placeholder language.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/file_time.h"
#include "common/text.h"
#include "platform/platform.h"
#include "report/formats.h"

namespace qv {

namespace {

constexpr size_t kMaxLineChars = 2047;
constexpr size_t kMaxValueChars = 1023;

std::string Decimal(unsigned long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%lu", value);
  return text;
}

std::string CalendarDate(const platform::CalendarTime& t) {
  return FormatBoundedV(kMaxValueChars, "%u-%02u-%02u", t.year, t.month, t.day);
}

std::string CalendarClock(const platform::CalendarTime& t) {
  return FormatBoundedV(kMaxValueChars, "%02u:%02u:%02u", t.hour, t.minute,
                        t.second);
}

std::string FormatFileDate(uint64_t ticks) {
  platform::CalendarTime local;
  if (!platform::FileTimeToLocalCalendar(ticks, &local)) {
    return "<INVALID DATE>";
  }
  return CalendarDate(local);
}

std::string FormatFileTime(uint64_t ticks) {
  platform::CalendarTime local;
  if (!platform::FileTimeToLocalCalendar(ticks, &local)) {
    return "<INVALID TIME>";
  }
  return CalendarClock(local);
}

std::string FormatFileDate(const FILETIME& ft) {
  return FormatFileDate(FileTimeTicks(ft));
}

std::string FormatFileTime(const FILETIME& ft) {
  return FormatFileTime(FileTimeTicks(ft));
}

// Reads a width as strtol does; nothing is consumed when no digit follows.
long ReadWidth(const char** cursor) {
  char* end = nullptr;
  errno = 0;
  const long width = std::strtol(*cursor, &end, 10);
  *cursor = end;
  return width;
}

struct Placeholder {
  bool left_aligned = false;
  long width = 0;
  char letter = '\0';  // '\0' when the format ends after the '%'
};

// Reads the placeholder after a '%': "-", a width, a letter.
Placeholder ReadPlaceholder(const char** cursor) {
  Placeholder placeholder;
  if (**cursor == '-') {
    placeholder.left_aligned = true;
    ++*cursor;
  }
  placeholder.width = ReadWidth(cursor);
  if (**cursor != '\0') placeholder.letter = *(*cursor)++;
  return placeholder;
}

bool IsRunningCounter(char letter) {
  return letter == 'n' || letter == 'e' || letter == 'w';
}

void AppendBounded(std::string* line, const std::string& text) {
  if (line->size() >= kMaxLineChars) return;
  line->append(text, 0, kMaxLineChars - line->size());
}

}  // namespace

int CReportFormats::Set(int32_t id, const char* text) {
  if (id < kFirstFormatId || id > kLastFormatId) return 0;
  formats_[static_cast<size_t>(id - kFirstFormatId)] = text;
  return 1;
}

const std::string& CReportFormats::Get(int32_t id) const {
  return formats_[static_cast<size_t>(id - kFirstFormatId)];
}

namespace {

std::string PlaceholderValue(char letter, const ReportFacts& facts,
                             const char* message_format,
                             va_list* message_args) {
  switch (letter) {
    case '%':
      return "%";
    case 'F':
      return facts.file;
    case 'N':
      return platform::PathFileName(facts.file);
    case 'P':
      return platform::PathDirectory(facts.file);
    case 'E':
      return platform::PathExtension(facts.file);
    case 'S':
      return facts.info.nFileSizeHigh != 0 ? "<SIZE TOO LARGE>"
                                           : Decimal(facts.info.nFileSizeLow);
    case 'C':
      return FormatFileDate(facts.info.ftCreationTime);
    case 'c':
      return FormatFileTime(facts.info.ftCreationTime);
    case 'A':
      return FormatFileDate(facts.info.ftLastAccessTime);
    case 'a':
      return FormatFileTime(facts.info.ftLastAccessTime);
    case 'M':
      return FormatFileDate(facts.info.ftLastWriteTime);
    case 'm':
      return FormatFileTime(facts.info.ftLastWriteTime);
    case 'T':
      return facts.module_section;
    case 't':
      return facts.type_text;
    case 'd':
      return facts.d_text;
    case 'v':
      return facts.v_text;
    case 'e':
      return Decimal(facts.error_count);
    case 'w':
      return Decimal(facts.warning_count);
    case 'n':
      return Decimal(facts.file_count);
    case 'x': {
      if (message_format == nullptr) return std::string();
      if (message_args == nullptr) return message_format;
      va_list fresh;
      va_copy(fresh, *message_args);
      std::string text = FormatBounded(kMaxValueChars, message_format, fresh);
      va_end(fresh);
      return text;
    }
    case 'y':
      if (facts.report_time) return FormatFileDate(*facts.report_time);
      return CalendarDate(platform::LocalClock());
    case 'z':
      if (facts.report_time) return FormatFileTime(*facts.report_time);
      return CalendarClock(platform::LocalClock());
    default:
      return std::string("%") + letter;
  }
}

}  // namespace

std::string ExpandFormat(const std::string& format, const ReportFacts& facts,
                         const char* message_format, va_list* message_args) {
  std::string line;
  const char* cursor = format.c_str();
  while (*cursor != '\0' && line.size() < kMaxLineChars) {
    if (*cursor != '%') {
      line.push_back(*cursor++);
      continue;
    }
    ++cursor;
    const Placeholder placeholder = ReadPlaceholder(&cursor);
    const bool left_aligned = placeholder.left_aligned;
    const long width = placeholder.width;
    const bool at_end = placeholder.letter == '\0';
    std::string value = at_end ? std::string("%")
                               : PlaceholderValue(placeholder.letter, facts,
                                                  message_format, message_args);
    if (value.size() > kMaxValueChars) value.resize(kMaxValueChars);
    if (width > 0 && static_cast<unsigned long>(width) > value.size()) {
      const size_t padded =
          std::min(static_cast<size_t>(width), kMaxValueChars);
      if (padded > value.size()) {
        value.insert(left_aligned ? value.size() : 0, padded - value.size(),
                     ' ');
      }
    }
    AppendBounded(&line, value);
    if (at_end) break;
  }
  return line;
}

bool CReportFormats::UsesRunningCounters() const {
  for (const std::string& format : formats_) {
    const char* cursor = format.c_str();
    while (*cursor != '\0') {
      if (*cursor++ != '%') continue;
      const Placeholder placeholder = ReadPlaceholder(&cursor);
      if (IsRunningCounter(placeholder.letter)) return true;
    }
  }
  return false;
}

}  // namespace qv
