// Windows side of the platform layer: the trace file, appended to line by line.
#include "platform/trace_file.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace qv::platform {

namespace {

std::string trace_file_path = "c:\\qv.txt";

}  // namespace

const std::string& TraceFilePath() { return trace_file_path; }
void SetTraceFilePathForTesting(const std::string& path) {
  trace_file_path = path;
}

void AppendToTraceFile(const std::string& path, const char* text,
                       unsigned long long rotate_bytes) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    const unsigned long long size =
        (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) |
        data.nFileSizeLow;
    // The line is lost rather than the file left to grow.
    if (size > rotate_bytes &&
        !::MoveFileExA(path.c_str(), (path + ".1").c_str(),
                       MOVEFILE_REPLACE_EXISTING)) {
      return;
    }
  }
  FILE* trace = std::fopen(path.c_str(), "a+t");
  if (trace == nullptr) return;
  std::fputs(text, trace);
  std::fclose(trace);
}

}  // namespace qv::platform
