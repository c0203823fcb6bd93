// POSIX side of the platform layer: the thread's error code in Win32 numbering,
// errno turned into it, and the system's words for it.
#include "platform/errors.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/posix_errors.h"

namespace qv::platform {

namespace {

thread_local uint32_t thread_error_code = 0;

bool ParentDirectoryExists(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return true;  // the current directory
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

uint32_t PosixError(int error, const std::string& path) {
  switch (error) {
    case 0:
      return kSuccess;
    case ENOENT:
      return ParentDirectoryExists(path) ? kErrorFileNotFound
                                         : kErrorPathNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return kErrorAccessDenied;
    case ENOMEM:
      return kErrorOutOfMemory;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case ELOOP:
      return kErrorCantResolveFilename;
    case EIO:
      return kErrorIoDevice;
    default:
      return kErrorGenFailure;
  }
}

namespace {

// The system's own words for the thread's latest failure, kept with the code
// they explain: a later code of another failure makes them stale.
thread_local uint32_t message_code = kSuccess;
thread_local char system_message[256] = "";

}  // namespace

void SetErrorWithMessage(uint32_t code, const char* message) {
  SetThreadErrorCode(code);
  message_code = code;
  std::snprintf(system_message, sizeof system_message, "%s",
                message == nullptr ? "" : message);
}

void SetErrorFromErrno(int error, const std::string& path) {
  char buffer[256];
  SetErrorWithMessage(PosixError(error, path),
                      ::strerror_r(error, buffer, sizeof buffer));
}

void SetErrorFromErrno(const std::string& path) {
  SetErrorFromErrno(errno, path);
}

namespace {

// Words for a code that no system call explained.
const char* DescribeCode(uint32_t code) {
  switch (code) {
    case kErrorFileNotFound:
      return "file not found";
    case kErrorPathNotFound:
      return "folder not found";
    case kErrorAccessDenied:
      return "access denied";
    case kErrorInvalidData:
      return "invalid data";
    case kErrorOutOfMemory:
      return "out of memory";
    case kErrorOpenFailed:
      return "cannot be opened";
    case kErrorFileInvalid:
      return "the file is empty or not a plain file";
    case kErrorModNotFound:
      return "the library cannot be loaded";
    case kErrorProcNotFound:
      return "the symbol is missing";
    default:
      return "failed";
  }
}

}  // namespace

uint32_t ThreadErrorCode() { return thread_error_code; }
void SetThreadErrorCode(uint32_t code) { thread_error_code = code; }

const char* SystemMessage(uint32_t code) {
  if (code == message_code && system_message[0] != '\0') return system_message;
  return DescribeCode(code);
}

}  // namespace qv::platform
