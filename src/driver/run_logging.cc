// The texts and report entries that modules produce through TOLogging, and
// the error and warning counts they raise.
#include <cstdarg>

#include "common/text.h"
#include "driver/file_run.h"

namespace qv {

namespace {
constexpr size_t kMaxModuleTextChars = 1023;
}  // namespace

void CFileRun::SetTypeText(const char* format, va_list args) {
  TypeText = FormatBounded(kMaxModuleTextChars, format, args);
}

void CFileRun::SetDText(const char* format, va_list args) {
  DText = FormatBounded(kMaxModuleTextChars, format, args);
}

void CFileRun::SetVText(const char* format, va_list args) {
  VText = FormatBounded(kMaxModuleTextChars, format, args);
}

void CFileRun::AddEntry(int32_t kind, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  std::string text = ExpandFormat(Formats.Get(kind), format, &copy);
  va_end(copy);
  // The module's words as "%x" gives them, whatever the format around them.
  va_copy(copy, args);
  std::string message = ExpandFormat("%x", format, &copy);
  va_end(copy);
  ReportEntries.push_back(
      ReportEntry{kind, std::move(text), std::move(message), ModuleSection});
}

void CFileRun::LogMessage(const char* format, va_list args) {
  AddEntry(QV_FORMAT_FILE_MESSAGE, format, args);
}

void CFileRun::LogWarning(const char* format, va_list args) {
  if (!FileHasWarning) {
    ++WarningCount;
    ++LastWarningCount;
    FileHasWarning = 1;
  }
  AddEntry(QV_FORMAT_FILE_WARNING, format, args);
}

void CFileRun::LogError(const char* format, va_list args) {
  if (!FileHasError) {
    ++ErrorCount;
    ++LastErrorCount;
    FileHasError = 1;
  }
  AddEntry(QV_FORMAT_FILE_ERROR, format, args);
}

}  // namespace qv
