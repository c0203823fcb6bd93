// POSIX side of the platform layer: the trace file, appended to line by line.
#include "platform/trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qv::platform {

namespace {

std::string trace_file_path = "/tmp/qv.txt";

}  // namespace

const std::string& TraceFilePath() { return trace_file_path; }
void SetTraceFilePathForTesting(const std::string& path) {
  trace_file_path = path;
}

namespace {

// Opens the trace file for appending: a plain file of this user's only,
// never through a link, never waiting for a reader of a pipe.
int OpenTraceFile(const std::string& path, struct stat* st) {
  const int fd = ::open(
      path.c_str(),
      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
      0600);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode) ||
      st->st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void AppendToTraceFile(const std::string& path, const char* text,
                       unsigned long long rotate_bytes) {
  struct stat st;
  int fd = OpenTraceFile(path, &st);
  if (fd < 0) return;
  if (static_cast<unsigned long long>(st.st_size) > rotate_bytes) {
    ::close(fd);
    // rename follows a link at neither name, and in a shared folder with
    // the sticky bit another user's PATH.1 stays; the line is then lost
    // rather than the file left to grow.
    if (::rename(path.c_str(), (path + ".1").c_str()) != 0) return;
    fd = OpenTraceFile(path, &st);
    if (fd < 0) return;
  }
  size_t length = std::strlen(text);
  while (length > 0) {
    const ssize_t written = ::write(fd, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    text += written;
    length -= static_cast<size_t>(written);
  }
  ::close(fd);
}

}  // namespace qv::platform
