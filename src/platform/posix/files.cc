// POSIX side of the platform layer: the configuration read whole, the input
// file mapped whole, the report file written.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/file_time.h"
#include "platform/errors.h"
#include "platform/posix/posix_errors.h"

namespace qv::platform {

bool ReadWholeFile(const std::string& path, std::string* contents) {
  // Non-blocking, so that a named pipe without a writer is refused below
  // instead of holding the caller forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    SetErrorFromErrno(path);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    SetErrorWithMessage(kErrorAccessDenied, "not a plain file");
    ::close(fd);
    return false;
  }
  contents->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      SetErrorFromErrno(path);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    contents->append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return true;
}

namespace {

// The record of an open file, its creation time the birth time where the
// file system keeps one.
_TO_FILE_INFORMATION DescribeFile(int fd, const struct stat& st) {
  _TO_FILE_INFORMATION info{};
  // NORMAL stands alone, as Windows gives it.
  info.dwFileAttributes = (st.st_mode & S_IWUSR) == 0 ? kFileAttributeReadOnly
                                                      : kFileAttributeNormal;
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 &&
      (sx.stx_mask & STATX_BTIME) != 0) {
    info.ftCreationTime =
        UnixTimeToFileTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  } else {
    info.ftCreationTime =
        UnixTimeToFileTime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  }
  info.ftLastAccessTime =
      UnixTimeToFileTime(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  info.ftLastWriteTime =
      UnixTimeToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  info.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
  info.nFileSizeLow = static_cast<uint32_t>(size);
  return info;
}

}  // namespace

bool ReadFileInformation(const char* path, _TO_FILE_INFORMATION* info) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    SetErrorFromErrno(path);
    return false;
  }
  struct stat st;
  const bool described = ::fstat(fd, &st) == 0;
  const int stat_errno = errno;
  if (described && S_ISREG(st.st_mode)) *info = DescribeFile(fd, st);
  ::close(fd);
  if (!described) {
    SetErrorFromErrno(stat_errno, path);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    SetErrorWithMessage(kErrorAccessDenied, "a folder, not a file");
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    SetErrorWithMessage(kErrorFileInvalid, "not a plain file");
    return false;
  }
  return true;
}

bool MappedFile::Open(const char* path) {
  Close();
  // Non-blocking, so that a named pipe without a writer is refused (it has
  // no size to map) instead of holding the caller forever.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    SetErrorFromErrno(path);
    return false;
  }
  file_ = fd;
  // A failed step leaves either an errno or a code with its own words.
  int failure_errno = 0;
  uint32_t failure = kSuccess;
  const char* failure_text = nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    failure_errno = errno;
  } else if (S_ISDIR(st.st_mode)) {
    failure = kErrorAccessDenied;  // what opening a directory gives on Windows
    failure_text = "a folder, not a file";
  } else {
    info_ = DescribeFile(fd, st);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size == 0) {
      failure = kErrorFileInvalid;  // Windows refuses to map an empty file
      failure_text =
          S_ISREG(st.st_mode) ? "the file is empty" : "not a plain file";
    } else {
      void* view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
      if (view == MAP_FAILED) {
        failure_errno = errno;
      } else {
        view_ = static_cast<const unsigned char*>(view);
        view_size_ = size;
      }
    }
  }
  if (failure_errno != 0) {
    Close();
    SetErrorFromErrno(failure_errno, path);
    return false;
  }
  if (failure != kSuccess) {
    Close();
    SetErrorWithMessage(failure, failure_text);
    return false;
  }
  return true;
}

void MappedFile::Close() {
  if (view_ != nullptr) {
    ::munmap(const_cast<unsigned char*>(view_), view_size_);
    view_ = nullptr;
    view_size_ = 0;
  }
  if (file_ >= 0) {
    ::close(static_cast<int>(file_));
    file_ = -1;
  }
}

void* InvalidFileHandle() { return reinterpret_cast<void*>(intptr_t{-1}); }

void* OpenReportFile(const char* path, bool append) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? 0 : O_TRUNC);
  const int fd = ::open(path, flags, 0666);
  if (fd < 0) {
    SetErrorFromErrno(path);
    return InvalidFileHandle();
  }
  if (append) ::lseek(fd, 0, SEEK_END);
  return reinterpret_cast<void*>(static_cast<intptr_t>(fd));
}

bool WriteToFile(void* handle, const char* data, size_t length) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      SetErrorFromErrno(written < 0 ? errno : ENOSPC, "");
      return false;
    }
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

void CloseFile(void* handle) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
  if (fd >= 0) ::close(fd);
}

}  // namespace qv::platform
