/*
 * Keeps a single mode value that decides where report lines go. The setters work only while that
 * mode is still open, and a successful one closes the choice for the rest of the object's life.
 * WriteLine then branches on the mode for each line.
 */
#include "report/output.h"

#include <cstring>
#include <string>

#include "errors/last_error.h"
#include "platform/platform.h"

namespace qv {

void CReportOutput::Close() {
  // Only an own file is closed here. The new mode makes a second Close do nothing and a later
  // setter fail.
  if (OutputMode == kOwnFile) {
    platform::CloseFile(OutputHandle);
    OutputMode = kSwitchedOff;
  }
}

int CReportOutput::SetWriter(TOLogWriter* writer) {
  if (OutputMode != kNoneChosen) return 0;
  OutputWriter = writer;
  OutputMode = kHostWriter;
  return 1;
}

int CReportOutput::SetFileHandle(void* handle) {
  if (OutputMode != kNoneChosen) return 0;
  OutputHandle = handle;
  OutputMode = kHostFileHandle;
  return 1;
}

int CReportOutput::SetFile(const char* path, int append) {
  if (OutputMode != kNoneChosen) return 0;
  OutputHandle = platform::OpenReportFile(path, append != 0);
  // The mode stays unchosen after a failed open, so the caller may still try another path or
  // another output.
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

int CReportOutput::WriteLine(int32_t kind, const char* text) {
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
      // A line counts as written only when its text and its line end both went through.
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
