// TOLogging: the texts and report entries that modules produce.
#include <cstdarg>

#include "api/checker.h"

namespace qv {

namespace {
constexpr size_t kMaxModuleTextChars = 1023;
}  // namespace

void CQuorveler::SetTypeText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TypeText = FormatBounded(kMaxModuleTextChars, format, args);
  va_end(args);
}

void CQuorveler::SetDText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  DText = FormatBounded(kMaxModuleTextChars, format, args);
  va_end(args);
}

void CQuorveler::SetVText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VText = FormatBounded(kMaxModuleTextChars, format, args);
  va_end(args);
}

// ExpandFormat takes a pointer to a va_list. Where va_list is an array type, the parameter args
// has decayed to a pointer and &args would have the wrong type, so the address of a local copy is
// passed. The caller still ends its own args.
void CQuorveler::AddEntry(int32_t kind, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  ReportEntries.push_back(
      ReportEntry{kind, ExpandFormat(Format(kind), format, &copy)});
  va_end(copy);
}

void CQuorveler::LogMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AddEntry(QV_FORMAT_FILE_MESSAGE, format, args);
  va_end(args);
}

// Counts files, not warnings: while FileHasWarning stays set, three calls add three entries but
// raise each count by 1.
void CQuorveler::LogWarning(const char* format, ...) {
  if (!FileHasWarning) {
    ++WarningCount;
    ++LastWarningCount;
    FileHasWarning = 1;
  }
  va_list args;
  va_start(args, format);
  AddEntry(QV_FORMAT_FILE_WARNING, format, args);
  va_end(args);
}

void CQuorveler::LogError(const char* format, ...) {
  // This flag is separate from the warning flag, so a file with both kinds counts once in each.
  if (!FileHasError) {
    ++ErrorCount;
    ++LastErrorCount;
    FileHasError = 1;
  }
  va_list args;
  va_start(args, format);
  AddEntry(QV_FORMAT_FILE_ERROR, format, args);
  va_end(args);
}

}  // namespace qv
