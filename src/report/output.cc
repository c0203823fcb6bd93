// The single report output: the host's writer, its file handle, or a file
// opened by name.
#include <cstring>

#include "api/checker.h"
#include "errors/last_error.h"
#include "platform/platform.h"

namespace qv {

namespace {
enum OutputModes : int32_t {
  kNoneChosen = -1,
  kSwitchedOff = 0,
  kHostWriter = 1,
  kHostFileHandle = 2,
  kOwnFile = 3,
};
}  // namespace

int CQuorveler::SetOutputWriter(TOLogWriter* writer) {
  if (OutputMode != kNoneChosen) return 0;
  OutputWriter = writer;
  OutputMode = kHostWriter;
  return 1;
}

int CQuorveler::SetOutputFileHandle(void* handle) {
  if (OutputMode != kNoneChosen) return 0;
  OutputHandle = handle;
  OutputMode = kHostFileHandle;
  return 1;
}

int CQuorveler::SetOutputFile(const char* path, int append) {
  if (OutputMode != kNoneChosen) return 0;
  OutputHandle = platform::OpenReportFile(path, append != 0);
  if (OutputHandle == platform::InvalidFileHandle()) {
    const uint32_t code = platform::ThreadErrorCode();
    SaveError(kFailedToCreateLogfile, code,
              (ErrorDetail() << path << ": " << platform::SystemMessage(code))
                  .view());
    return 0;
  }
  OutputMode = kOwnFile;
  return 1;
}

int CQuorveler::WriteReportHeader() {
  const std::string& format = Format(QV_FORMAT_REPORT_HEADER);
  if (format.empty()) return 1;
  return WriteLine(QV_FORMAT_REPORT_HEADER,
                   ExpandFormat(format, "", nullptr).c_str());
}

int CQuorveler::WriteReportFooter() {
  const std::string& format = Format(QV_FORMAT_REPORT_FOOTER);
  if (format.empty()) return 1;
  return WriteLine(QV_FORMAT_REPORT_FOOTER,
                   ExpandFormat(format, "", nullptr).c_str());
}

int CQuorveler::WriteLine(int32_t kind, const char* text) {
  switch (OutputMode) {
    case kNoneChosen:
      OutputMode = kSwitchedOff;
      return 1;
    case kHostWriter:
      return OutputWriter->Write(kind, text);
    case kHostFileHandle:
    case kOwnFile: {
      const bool text_written =
          platform::WriteToFile(OutputHandle, text, std::strlen(text));
      const bool end_written = platform::WriteToFile(OutputHandle, "\r\n", 2);
      if (text_written && end_written) return 1;
      const uint32_t code = platform::ThreadErrorCode();
      SaveError(kLogWriteFailed, code, platform::SystemMessage(code));
      return 0;
    }
    default:
      return 1;
  }
}

}  // namespace qv
