// The single report output: the host's writer, its file handle, or a file
// opened by name, chosen at most once.
#ifndef QUORVEL_REPORT_OUTPUT_H_
#define QUORVEL_REPORT_OUTPUT_H_

#include <cstdint>

#include "quorvel.h"

namespace qv {

class CReportOutput {
 public:
  enum Mode : int32_t {
    kNoneChosen = -1,
    kSwitchedOff = 0,
    kHostWriter = 1,
    kHostFileHandle = 2,
    kOwnFile = 3,
  };

  CReportOutput() = default;
  CReportOutput(const CReportOutput&) = delete;
  CReportOutput& operator=(const CReportOutput&) = delete;

  // Each returns 0 when an output is already chosen or switched off.
  int SetWriter(TOLogWriter* writer);
  int SetFileHandle(void* handle);
  // 0 with "Failed to create logfile" when the file cannot be opened.
  int SetFile(const char* path, int append);
  // Hands one line to the output; the first line without a choice switches
  // the output off. 0 when the line did not get there.
  int WriteLine(int32_t kind, const char* text);
  // Closes a file opened by name; a host's handle or writer stays open.
  void Close();

 private:
  int32_t OutputMode = kNoneChosen;
  TOLogWriter* OutputWriter = nullptr;
  void* OutputHandle = nullptr;
};

}  // namespace qv

#endif  // QUORVEL_REPORT_OUTPUT_H_
