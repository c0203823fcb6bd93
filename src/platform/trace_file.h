// The trace file's path and the writing of one line.
#ifndef QUORVEL_PLATFORM_TRACE_FILE_H_
#define QUORVEL_PLATFORM_TRACE_FILE_H_

#include <string>

namespace qv::platform {

// Appends text to the trace file at path, first renaming a file of
// rotate_bytes or more to PATH.1. Never follows a link, never writes into
// another user's file or anything but a plain file, never blocks; a file
// that cannot be written (or rotated) drops the text silently.
void AppendToTraceFile(const std::string& path, const char* text,
                       unsigned long long rotate_bytes);
// The platform's default trace file; tests point it elsewhere.
const std::string& TraceFilePath();
void SetTraceFilePathForTesting(const std::string& path);

}  // namespace qv::platform

#endif  // QUORVEL_PLATFORM_TRACE_FILE_H_
