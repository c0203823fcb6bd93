// POSIX side of the platform layer: the checker's Win32-shaped services
// written on Linux system calls. Error codes keep Win32 numbering.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/file_time.h"
#include "common/path_text.h"
#include "common/wildcard.h"
#include "platform/platform.h"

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

// Turns errno after an operation on path into the Win32 code that Windows
// gives for the same failure.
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

// The system's own words for the thread's latest failure, kept with the code
// they explain: a later code of another failure makes them stale.
thread_local uint32_t message_code = kSuccess;
thread_local char system_message[256] = "";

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

// Removes ".", ".." and repeated separators from an absolute path.
std::string NormaliseAbsolute(const std::string& path) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(pos, end - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  if (out.empty()) return "/";
  if (path.size() > 1 && path.back() == '/') out += '/';
  return out;
}

constexpr uint64_t kTicksPerSecond = 10000000ULL;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifferenceSeconds = 11644473600LL;

FILETIME UnixTimeToFileTime(int64_t seconds, long nanoseconds) {
  if (seconds < -kEpochDifferenceSeconds) return TicksToFileTime(0);
  const uint64_t ticks =
      static_cast<uint64_t>(seconds + kEpochDifferenceSeconds) *
          kTicksPerSecond +
      static_cast<uint64_t>(nanoseconds / 100);
  return TicksToFileTime(ticks);
}

// The local zone's offset from UTC in force now, daylight saving included.
int64_t CurrentUtcOffsetSeconds() {
  const time_t now = ::time(nullptr);
  struct tm local;
  if (::localtime_r(&now, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

std::string trace_file_path = "/tmp/qv.txt";

}  // namespace

uint32_t ThreadErrorCode() { return thread_error_code; }
void SetThreadErrorCode(uint32_t code) { thread_error_code = code; }

const char* SystemMessage(uint32_t code) {
  if (code == message_code && system_message[0] != '\0') return system_message;
  return DescribeCode(code);
}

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

bool FullPathName(const std::string& path, const std::string& base_dir,
                  std::string* full) {
  if (path.empty()) return false;
  std::string absolute;
  if (path[0] == '/') {
    absolute = path;
  } else {
    std::string base = base_dir;
    // A relative base is taken from the current directory, as Windows does
    // when it makes the base the current directory.
    if (base.empty() || base[0] != '/') {
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd) == nullptr) return false;
      base = base.empty() ? std::string(cwd) : cwd + ("/" + base);
    }
    absolute = base + "/" + path;
  }
  std::string normalised = NormaliseAbsolute(absolute);
  if (normalised.size() > kMaxPathChars) return false;
  *full = std::move(normalised);
  return true;
}

size_t LastSeparator(const std::string& path) { return path.rfind('/'); }

bool JoinPath(const std::string& dir, const std::string& name,
              std::string* joined) {
  std::string combined;
  if (!name.empty() && name[0] == '/') {
    combined = name;
  } else if (dir.empty()) {
    combined = name;
  } else {
    combined = dir.back() == '/' ? dir + name : dir + "/" + name;
  }
  if (!combined.empty() && combined[0] == '/') {
    combined = NormaliseAbsolute(combined);
  }
  if (combined.size() > kMaxPathChars) return false;
  *joined = std::move(combined);
  return true;
}

bool IsAbsolutePath(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

PathKind QueryPathKind(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return PathKind::kMissing;
  if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
  return S_ISREG(st.st_mode) ? PathKind::kFile : PathKind::kOther;
}

std::string PathFileName(const std::string& path) {
  return FileNameOf(path, '/');
}

std::string PathDirectory(const std::string& path) {
  return DirectoryOf(path, '/');
}

std::string PathExtension(const std::string& path) {
  return ExtensionOf(path, '/');
}

std::string PathStripToSectionName(const std::string& module_name) {
  return SectionNameOf(module_name, '/');
}

bool MatchesSpec(const char* name, const char* pattern) {
  return ::qv::MatchesSpec(name, pattern);
}

bool Library::Load(const std::string& path, const char* symbol,
                   void** address) {
  Unload();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    SetErrorWithMessage(kErrorModNotFound, ::dlerror());
    return false;
  }
  ::dlerror();
  void* found = ::dlsym(handle, symbol);
  if (found == nullptr) {
    SetErrorWithMessage(kErrorProcNotFound, ::dlerror());
    ::dlclose(handle);
    return false;
  }
  handle_ = handle;
  *address = found;
  SetThreadErrorCode(kSuccess);
  return true;
}

void* Library::FindSymbol(const char* symbol) const {
  return handle_ == nullptr ? nullptr : ::dlsym(handle_, symbol);
}

void Library::Unload() {
  if (handle_ != nullptr) {
    ::dlclose(handle_);
    handle_ = nullptr;
  }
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
    info_ = _TO_FILE_INFORMATION{};
    // NORMAL stands alone, as Windows gives it.
    info_.dwFileAttributes = (st.st_mode & S_IWUSR) == 0
                                 ? kFileAttributeReadOnly
                                 : kFileAttributeNormal;
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 &&
        (sx.stx_mask & STATX_BTIME) != 0) {
      info_.ftCreationTime =
          UnixTimeToFileTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    } else {
      info_.ftCreationTime =
          UnixTimeToFileTime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    }
    info_.ftLastAccessTime =
        UnixTimeToFileTime(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    info_.ftLastWriteTime =
        UnixTimeToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    info_.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
    info_.nFileSizeLow = static_cast<uint32_t>(size);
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

uint64_t SystemTimeAsFileTime() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return FileTimeTicks(UnixTimeToFileTime(now.tv_sec, now.tv_nsec));
}

CalendarTime LocalClock() {
  CalendarTime local;
  FileTimeToLocalCalendar(SystemTimeAsFileTime(), &local);
  return local;
}

bool FileTimeToLocalCalendar(uint64_t file_time, CalendarTime* local) {
  if (file_time > static_cast<uint64_t>(INT64_MAX)) return false;
  const int64_t offset_ticks =
      CurrentUtcOffsetSeconds() * static_cast<int64_t>(kTicksPerSecond);
  const int64_t ticks = static_cast<int64_t>(file_time);
  if (offset_ticks > 0 && ticks > INT64_MAX - offset_ticks) return false;
  const int64_t local_ticks = ticks + offset_ticks;
  if (local_ticks < 0) return false;
  *local = CalendarFromTicks(local_ticks);
  return true;
}

bool LocalCalendarToFileTime(const CalendarTime& local, uint64_t* file_time) {
  int64_t local_ticks = 0;
  if (!TicksFromCalendar(local, &local_ticks)) return false;
  const int64_t utc_ticks =
      local_ticks -
      CurrentUtcOffsetSeconds() * static_cast<int64_t>(kTicksPerSecond);
  if (utc_ticks < 0) return false;
  *file_time = static_cast<uint64_t>(utc_ticks);
  return true;
}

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
