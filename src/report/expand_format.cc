// Report formats and their placeholder language.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/checker.h"
#include "common/file_time.h"
#include "platform/platform.h"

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

std::string FormatFileDate(const FILETIME& ft) {
  platform::CalendarTime local;
  if (!platform::FileTimeToLocalCalendar(FileTimeTicks(ft), &local)) {
    return "<INVALID DATE>";
  }
  return CalendarDate(local);
}

std::string FormatFileTime(const FILETIME& ft) {
  platform::CalendarTime local;
  if (!platform::FileTimeToLocalCalendar(FileTimeTicks(ft), &local)) {
    return "<INVALID TIME>";
  }
  return CalendarClock(local);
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

int CQuorveler::SetReportFormat(int32_t id, const char* text) {
  if (id < kFirstFormatId || id > kLastFormatId) return 0;
  Formats[static_cast<size_t>(id - kFirstFormatId)] = text;
  return 1;
}

const std::string& CQuorveler::Format(int32_t id) const {
  return Formats[static_cast<size_t>(id - kFirstFormatId)];
}

std::string CQuorveler::PlaceholderValue(char letter,
                                         const char* message_format,
                                         va_list* message_args) {
  switch (letter) {
    case '%':
      return "%";
    case 'F':
      return CurrentFile;
    case 'N':
      return platform::PathFileName(CurrentFile);
    case 'P':
      return platform::PathDirectory(CurrentFile);
    case 'E':
      return platform::PathExtension(CurrentFile);
    case 'S':
      return CurrentFileInfo.nFileSizeHigh != 0
                 ? "<SIZE TOO LARGE>"
                 : Decimal(CurrentFileInfo.nFileSizeLow);
    case 'C':
      return FormatFileDate(CurrentFileInfo.ftCreationTime);
    case 'c':
      return FormatFileTime(CurrentFileInfo.ftCreationTime);
    case 'A':
      return FormatFileDate(CurrentFileInfo.ftLastAccessTime);
    case 'a':
      return FormatFileTime(CurrentFileInfo.ftLastAccessTime);
    case 'M':
      return FormatFileDate(CurrentFileInfo.ftLastWriteTime);
    case 'm':
      return FormatFileTime(CurrentFileInfo.ftLastWriteTime);
    case 'T':
      return ModuleSection;
    case 't':
      return TypeText;
    case 'd':
      return DText;
    case 'v':
      return VText;
    case 'e':
      return Decimal(ErrorCount);
    case 'w':
      return Decimal(WarningCount);
    case 'n':
      return Decimal(FileCount);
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
      return CalendarDate(platform::LocalClock());
    case 'z':
      return CalendarClock(platform::LocalClock());
    default:
      return std::string("%") + letter;
  }
}

std::string CQuorveler::ExpandFormat(const std::string& format,
                                     const char* message_format,
                                     va_list* message_args) {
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
                               : PlaceholderValue(placeholder.letter,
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

bool CQuorveler::UsesRunningCounters() const {
  for (const std::string& format : Formats) {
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
