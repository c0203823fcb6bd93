// POSIX side of the platform layer: the checker's Win32-shaped services
// written on Linux system calls. Error codes keep Win32 numbering.
#include <dlfcn.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "common/file_time.h"
#include "platform/platform.h"

namespace qv::platform {

namespace {

// Serves files, libraries, clocks, number text and a trace file through Linux calls, reporting
// failures the Win32 way. File and library failures pass through SetErrorFromErrno or
// SetErrorWithMessage, which store the code here and the words beside it; ThreadErrorCode and
// SystemMessage read them back on the same thread. Path functions, calendar conversions and trace
// writes leave this state alone. Times meet in one unit, 100-nanosecond ticks since 1601, with
// DaysFromCivil and CivilFromDays carrying dates to and from day counts. MappedFile and Library
// release what they hold before opening anew.
thread_local uint32_t thread_error_code = 0;

// Looks at the text before the last slash: "a/b/c" asks about "a/b", and "/x" asks about "/",
// since cutting at position 0 would leave an empty path.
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
      // ENOENT covers both a missing file and a missing folder, which Win32 tells apart, so the
      // parent is looked up. That stat may change errno, which is why the error arrives as a
      // parameter.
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
// An empty string means that no words are recorded, and SystemMessage then falls back to
// DescribeCode.
thread_local char system_message[256] = "";

// Keeps code and words in step for SystemMessage. The text is copied, so the caller's buffer may
// go away afterwards; what exceeds 255 bytes is cut.
void SetErrorWithMessage(uint32_t code, const char* message) {
  SetThreadErrorCode(code);
  message_code = code;
  std::snprintf(system_message, sizeof system_message, "%s",
                message == nullptr ? "" : message);
}

void SetErrorFromErrno(int error, const std::string& path) {
  char buffer[256];
  // The GNU form of strerror_r returns the text's address, which need not be buffer, so the
  // returned pointer is the one to use.
  SetErrorWithMessage(PosixError(error, path),
                      ::strerror_r(error, buffer, sizeof buffer));
}

// Call this straight after the failed operation, before a close or other call can change errno.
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
  // Holds the parts kept so far. For "/a//b/../c/" it grows to a, b, drops back to a, then takes
  // c, and the result is "/a/c/".
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(pos, end - pos);
    if (part == "..") {
      // ".." at the root has nothing to remove and is dropped.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    // After the last part end equals path.size(), so pos steps past it and the loop ends.
    pos = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  if (out.empty()) return "/";
  if (path.size() > 1 && path.back() == '/') out += '/';
  return out;
}

// A tick is 100 nanoseconds, the unit of FILETIME.
constexpr uint64_t kTicksPerSecond = 10000000ULL;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifferenceSeconds = 11644473600LL;
constexpr int64_t kTicksPerDay = 86400LL * 10000000LL;

// Times before 1601 cannot be expressed in unsigned ticks and become 0. Unix time 0 becomes
// 116444736000000000, and 250 nanoseconds add 2 ticks, the remainder being dropped.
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

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. The adjustment for negative years makes the division
  // round down, keeping yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0. January 1 gives (153 * 10 + 2) / 5 + 0 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1601-01-01, era is 4, yoe 0 and doe
  // 306, so the result is 584388 + 306 - 719468 = -134774.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: it moves the origin to 0000-03-01, splits off the era, then finds the
// year, the March-based month and the day in turn.
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out leap days before dividing by 365, so that the last day of a leap year
  // is not counted into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, so 10 and 11 are January and February, which the final step
  // moves into the next calendar year.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// Comes to 134774, the day count that matches kEpochDifferenceSeconds.
const int64_t kDaysFrom1601To1970 = -DaysFromCivil(1601, 1, 1);

// Needs ticks of zero or more, which FileTimeToLocalCalendar ensures; a negative count would give
// negative remainders. Each remainder is divided by the next smaller unit, and ticks below a
// millisecond are dropped.
CalendarTime SplitTicks(int64_t ticks) {
  const int64_t days = ticks / kTicksPerDay;
  int64_t rest = ticks % kTicksPerDay;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days - kDaysFrom1601To1970, &year, &month, &day);
  CalendarTime t;
  t.year = static_cast<uint16_t>(year);
  t.month = static_cast<uint16_t>(month);
  t.day = static_cast<uint16_t>(day);
  // Sunday is 0: day 0 gives 1, and day 6, 1601-01-07, gives 0.
  t.day_of_week = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01: Monday
  t.hour = static_cast<uint16_t>(rest / (3600 * kTicksPerSecond));
  rest %= 3600 * kTicksPerSecond;
  t.minute = static_cast<uint16_t>(rest / (60 * kTicksPerSecond));
  rest %= 60 * kTicksPerSecond;
  t.second = static_cast<uint16_t>(rest / kTicksPerSecond);
  rest %= kTicksPerSecond;
  t.milliseconds = static_cast<uint16_t>(rest / 10000);
  return t;
}

// A C locale object, so that number conversions ignore the host's locale.
locale_t CLocale() {
  // Created once, on first use, and kept for the life of the process, so callers must not free it.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
  return c_locale;
}

// Takes plain char, negative values included, and does not depend on the locale.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// White space as the C locale's isspace has it.
const char* SkipSpace(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  return text;
}

std::string trace_file_path = "/tmp/qv.txt";

}  // namespace

uint32_t ThreadErrorCode() { return thread_error_code; }
// Changes the code alone; words recorded earlier stay and show again if their code is asked for.
void SetThreadErrorCode(uint32_t code) { thread_error_code = code; }

// Recorded words lie in this thread's buffer, and the next SetErrorWithMessage on the thread
// overwrites them.
const char* SystemMessage(uint32_t code) {
  if (code == message_code && system_message[0] != '\0') return system_message;
  return DescribeCode(code);
}

// Success leaves the thread's code as it was, so go by the return value. contents is untouched
// until the file is accepted, but a read that fails midway leaves the part already read.
bool ReadWholeFile(const std::string& path, std::string* contents) {
  // Non-blocking, so that a named pipe without a writer is refused below
  // instead of holding the caller forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    SetErrorFromErrno(path);
    return false;
  }
  struct stat st;
  // The check is made on the open descriptor, so it concerns the very file that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    SetErrorWithMessage(kErrorAccessDenied, "not a plain file");
    ::close(fd);
    return false;
  }
  contents->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal that interrupts the read before any data came is no failure; the read is repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // The error is recorded before close, which may change errno.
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

// Returns false, leaving *full untouched, for an empty path, a failed getcwd or a result over
// kMaxPathChars.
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
      // The parentheses build a std::string first; cwd + "/" would add two pointers and not
      // compile.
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

// An absolute name wins over dir. A relative result keeps its ".." parts, because without a
// starting folder they cannot be resolved.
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

// Follows links, and reports any stat failure as missing without setting the thread's code.
PathKind QueryPathKind(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return PathKind::kMissing;
  if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
  return S_ISREG(st.st_mode) ? PathKind::kFile : PathKind::kOther;
}

std::string PathFileName(const std::string& path) {
  size_t start = 0;
  // The last character is left out of the search, so a trailing slash stays with its component:
  // "/a/b/" gives "b/".
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] == '/') start = i + 1;
  }
  return path.substr(start);
}

// Cuts at the last slash: "/a/b" gives "/a", "/x" gives "/", "/a/b/" gives "/a/b" and a bare name
// gives an empty string.
std::string PathDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Returns the last dot and what follows. A later slash or space cancels the dot, so "v1.2/readme"
// and "v1.2 beta" have no extension, while "a.tar.gz" gives ".gz".
std::string PathExtension(const std::string& path) {
  size_t dot = std::string::npos;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '.') {
      dot = i;
    } else if (path[i] == '/' || path[i] == ' ') {
      dot = std::string::npos;
    }
  }
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string PathStripToSectionName(const std::string& module_name) {
  std::string name = PathFileName(module_name);
  // A trailing separator stays with the last component; the section name
  // never ends in one.
  if (!name.empty() && name.back() == '/') name.pop_back();
  const std::string extension = PathExtension(name);
  // The extension is the tail of name, so the subtraction cannot go below zero. "/opt/foo.so.1"
  // gives "foo.so".
  name.resize(name.size() - extension.size());
  return name;
}

// Matches the whole name, ignoring case for ASCII letters only. "?" takes exactly one character
// and "*" any number, so "*.*" needs a real dot in the name.
bool MatchesSpec(const char* name, const char* pattern) {
  auto fold = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
  };
  const char* star = nullptr;    // last "*" seen in the pattern
  const char* resume = nullptr;  // where the name resumes after that star
  while (*name != '\0') {
    // Tested before the literal comparison, so that a "*" in the name itself cannot use up the
    // pattern's star as a plain character.
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' ||
               (*pattern != '\0' &&
                fold(static_cast<unsigned char>(*pattern)) ==
                    fold(static_cast<unsigned char>(*name)))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      // On a mismatch the last star takes one more character and matching restarts after it. For
      // "abcbd" against "a*bd", the star first takes nothing, fails at c, then grows to "bc" and
      // the rest matches.
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  // The name is used up, so only trailing stars, which match nothing, may remain.
  return *pattern == '\0';
}

bool Library::Load(const std::string& path, const char* symbol,
                   void** address) {
  // Released first, so a failed Load leaves no library held, not the previous one.
  Unload();
  // RTLD_NOW makes unresolved functions fail here instead of at their first call, and RTLD_LOCAL
  // keeps the module's symbols out of later libraries' lookups.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    SetErrorWithMessage(kErrorModNotFound, ::dlerror());
    return false;
  }
  ::dlerror();
  // The dlerror call before this clears older text, so the message below belongs to this lookup. A
  // symbol whose address is null counts as missing.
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

// A failed lookup returns null without touching the thread's code. Pointers obtained here must not
// be used after Unload.
void* Library::FindSymbol(const char* symbol) const {
  return handle_ == nullptr ? nullptr : ::dlsym(handle_, symbol);
}

void Library::Unload() {
  if (handle_ != nullptr) {
    ::dlclose(handle_);
    handle_ = nullptr;
  }
}

// On success the file and its view stay held until Close or the next Open. On failure both are
// released, and the thread's code says why.
bool MappedFile::Open(const char* path) {
  Close();
  // Non-blocking, so that a named pipe without a writer is refused (it has
  // no size to map) instead of holding the caller forever.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    SetErrorFromErrno(path);
    return false;
  }
  // Stored at once, so that Close releases the descriptor on every failure path below.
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
    // The empty path with AT_EMPTY_PATH asks about fd itself. The mask must be checked too,
    // because statx succeeds even where the file system has no birth time; the status change time
    // then stands in.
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
    // A size of 5368709120 bytes splits into high 1 and low 1073741824.
    info_.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
    info_.nFileSizeLow = static_cast<uint32_t>(size);
    // mmap refuses a length of zero, so this case needs its own code. Pipes arrive here too, as
    // they report no size.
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
    // Close comes before the error is recorded; its system calls may change errno, hence the copy
    // in failure_errno.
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

// Each member is reset after release, so repeated calls do nothing. view_size_ must still hold the
// mapped length when munmap runs.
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

// The descriptor travels as a pointer, so descriptor 0 is a null pointer; test the result against
// InvalidFileHandle, not null.
void* OpenReportFile(const char* path, bool append) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? 0 : O_TRUNC);
  const int fd = ::open(path, flags, 0666);
  if (fd < 0) {
    SetErrorFromErrno(path);
    return InvalidFileHandle();
  }
  // The position moves to the end once, at opening, and later writes continue from there.
  if (append) ::lseek(fd, 0, SEEK_END);
  return reinterpret_cast<void*>(static_cast<intptr_t>(fd));
}

// write may accept only part of the data, so the loop goes on with the rest. On failure, earlier
// parts remain in the file. A length of 0 succeeds without a system call.
bool WriteToFile(void* handle, const char* data, size_t length) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that takes nothing sets no errno, so it is reported as a full disk.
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
  // The invalid handle converts back to -1 and is ignored.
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

// Applies the offset in force now, whatever the date, so a winter time read in summer carries the
// summer offset.
bool FileTimeToLocalCalendar(uint64_t file_time, CalendarTime* local) {
  if (file_time > static_cast<uint64_t>(INT64_MAX)) return false;
  const int64_t offset_ticks =
      CurrentUtcOffsetSeconds() * static_cast<int64_t>(kTicksPerSecond);
  const int64_t ticks = static_cast<int64_t>(file_time);
  // Checked before adding, since signed overflow is undefined. A negative offset cannot overflow
  // because ticks is not negative.
  if (offset_ticks > 0 && ticks > INT64_MAX - offset_ticks) return false;
  const int64_t local_ticks = ticks + offset_ticks;
  // West of UTC the first hours of 1601 fall before the epoch: at UTC-5, file time 0 gives
  // -180000000000 and is refused.
  if (local_ticks < 0) return false;
  *local = SplitTicks(local_ticks);
  return true;
}

// Undoes FileTimeToLocalCalendar to the millisecond while the zone's offset stays the same.
// *file_time is written only on success.
bool LocalCalendarToFileTime(const CalendarTime& local, uint64_t* file_time) {
  if (!IsValidCalendarTime(local)) return false;
  const int64_t days =
      DaysFromCivil(local.year, local.month, local.day) + kDaysFrom1601To1970;
  const int64_t local_ticks =
      days * kTicksPerDay +
      (local.hour * 3600LL + local.minute * 60LL + local.second) *
          static_cast<int64_t>(kTicksPerSecond) +
      local.milliseconds * 10000LL;
  const int64_t utc_ticks =
      local_ticks -
      CurrentUtcOffsetSeconds() * static_cast<int64_t>(kTicksPerSecond);
  if (utc_ticks < 0) return false;
  *file_time = static_cast<uint64_t>(utc_ticks);
  return true;
}

std::string UnsignedToDecimal(uint32_t value) {
  char digits[16];
  size_t n = 0;
  // Digits come out lowest first, 305 as 5, 0, 3, and the reverse iterators turn them round.
  // Testing at the end lets 0 give "0"; a 32-bit value needs at most 10 digits.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return std::string(std::reverse_iterator<char*>(digits + n),
                     std::reverse_iterator<char*>(digits));
}

std::string DoubleToText10(double value) {
  // uselocale affects this thread only. The previous locale must be put back, or the thread's
  // later output would stay in the C locale.
  const locale_t previous = ::uselocale(CLocale());
  char text[64];
  // Ten significant digits without trailing zeros: 1234567890 prints in full, 10000000000 as
  // "1e+10".
  std::snprintf(text, sizeof text, "%.10g", value);
  ::uselocale(previous);
  return text;
}

// Reads leading digits and ignores the rest, so " -12ab" gives -12 and text without digits gives
// 0. Values out of range clamp to the nearest limit.
int32_t TextToInt32(const char* text) {
  text = SkipSpace(text);
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  int64_t value = 0;
  for (; IsDigit(*text); ++text) {
    value = value * 10 + (*text - '0');
    // Stopping here keeps long digit strings from overflowing value. The extra 1 lets
    // "-2147483648" through exactly.
    if (value > int64_t{INT32_MAX} + 1) break;  // clamped below
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// atof reads decimal numbers only; strtod alone would also take
// hexadecimal numbers, "inf" and "nan".
double TextToDouble(const char* text) {
  text = SkipSpace(text);
  const char* end = text;
  if (*end == '+' || *end == '-') ++end;
  const char* const integer_digits = end;
  while (IsDigit(*end)) ++end;
  bool has_digits = end != integer_digits;
  if (*end == '.') {
    const char* const fraction_digits = ++end;
    while (IsDigit(*end)) ++end;
    has_digits = has_digits || end != fraction_digits;
  }
  if (!has_digits) return 0.0;
  if (*end == 'e' || *end == 'E') {
    const char* exponent = end + 1;
    if (*exponent == '+' || *exponent == '-') ++exponent;
    // An exponent counts only with digits after it, so "2.5e+" is read as 2.5.
    if (IsDigit(*exponent)) {
      while (IsDigit(*exponent)) ++exponent;
      end = exponent;
    }
  }
  // Copying just the accepted characters keeps strtod from reading further: "0x10" is cut to "0"
  // and gives 0, not 16.
  const std::string number(text, end);
  return ::strtod_l(number.c_str(), nullptr, CLocale());
}

const std::string& TraceFilePath() { return trace_file_path; }
void SetTraceFilePathForTesting(const std::string& path) {
  trace_file_path = path;
}

namespace {

// Opens the trace file for appending: a plain file of this user's only,
// never through a link, never waiting for a reader of a pipe.
int OpenTraceFile(const std::string& path, struct stat* st) {
  // O_NOFOLLOW makes open fail on a link in the last component, and O_NONBLOCK makes it fail on a
  // pipe that has no reader.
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

// Failures drop the line silently and leave the thread's code alone. text is written as given, so
// a line end must be part of it.
void AppendToTraceFile(const std::string& path, const char* text,
                       unsigned long long rotate_bytes) {
  struct stat st;
  int fd = OpenTraceFile(path, &st);
  if (fd < 0) return;
  // Size is tested before writing, so with a limit of 1000 a file of exactly 1000 bytes still
  // grows, and one of 1001 is renamed first, replacing an earlier PATH.1.
  if (static_cast<unsigned long long>(st.st_size) > rotate_bytes) {
    ::close(fd);
    // rename follows a link at neither name, and in a shared folder with
    // the sticky bit another user's PATH.1 stays; the line is then lost
    // rather than the file left to grow.
    if (::rename(path.c_str(), (path + ".1").c_str()) != 0) return;
    // Opening again creates a fresh file and repeats the checks on whatever now has the name.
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
