// The services the checker needs from the operating system. Each function is
// implemented once in posix/ and once in win32/; CMake compiles one side.
// Error codes are Win32 numbers on both sides.
#ifndef QUORVEL_PLATFORM_PLATFORM_H_
#define QUORVEL_PLATFORM_PLATFORM_H_

#include <cstdint>
#include <string>

#include "common/error_codes.h"
#include "quorvel.h"

namespace qv::platform {

// The calling thread's platform error code (GetLastError on Windows).
uint32_t ThreadErrorCode();
void SetThreadErrorCode(uint32_t code);
// The system's own text for a code the calling thread's latest failure left
// (the loader's message for a failed load), or a short description of it.
// The text is the thread's own, good until its next call; nothing is
// allocated.
const char* SystemMessage(uint32_t code);

// Longest path text the checker forms, without the closing zero: the
// platform's own limit (MAX_PATH on Windows, PATH_MAX elsewhere).
#ifdef _WIN32
constexpr size_t kMaxPathChars = 259;
#else
constexpr size_t kMaxPathChars = 4095;
#endif

// Reads the whole file in binary. False, with the thread's code set, when it
// cannot be opened or read; a directory cannot be opened.
bool ReadWholeFile(const std::string& path, std::string* contents);

// The full, normalised form of path; a relative path is taken from base_dir,
// or from the current directory when base_dir is empty. False when it cannot
// be formed within kMaxPathChars.
bool FullPathName(const std::string& path, const std::string& base_dir,
                  std::string* full);

// Index of the last path separator in path, or npos.
size_t LastSeparator(const std::string& path);

// Joins a directory and a relative name. False when the result would not fit
// within kMaxPathChars.
bool JoinPath(const std::string& dir, const std::string& name,
              std::string* joined);

// Whether path is absolute (on Windows: with its drive or share).
bool IsAbsolutePath(const std::string& path);

// What FindModuleFile asks about a candidate module path. kFile is a plain
// file only: a named pipe, a device or a socket is kOther.
enum class PathKind { kMissing, kDirectory, kTemporaryFile, kFile, kOther };
PathKind QueryPathKind(const std::string& path);

// Path parts of the report placeholders %N, %P and %E, and the section name
// of a module (directory part and last extension removed).
std::string PathFileName(const std::string& path);
std::string PathDirectory(const std::string& path);
std::string PathExtension(const std::string& path);
std::string PathStripToSectionName(const std::string& module_name);

// Wildcard match of a whole name against a file pattern: "*" any run,
// "?" one character, ASCII letters without regard to case.
bool MatchesSpec(const char* name, const char* pattern);

// A loaded module library. Move-only; unloads on destruction.
class Library {
 public:
  Library() = default;
  ~Library() { Unload(); }
  Library(Library&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
  }
  Library& operator=(Library&& other) noexcept {
    if (this != &other) {
      Unload();
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Loads the library at the full path and looks up symbol. On failure
  // nothing stays loaded and the thread's code is that of the failed step;
  // on success the thread's code is 0.
  bool Load(const std::string& path, const char* symbol, void** address);
  // The address of another symbol of the loaded library, or null.
  void* FindSymbol(const char* symbol) const;
  void Unload();
  // Forgets the library without unloading it: it stays loaded for the rest
  // of the process.
  void KeepLoaded() { handle_ = nullptr; }
  bool loaded() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

// A file opened read-only and mapped whole. Close runs on destruction.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile() { Close(); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // False with the thread's code of the failed step; nothing is then held.
  bool Open(const char* path);
  void Close();

  const unsigned char* data() const { return view_; }
  // The whole file's length, also past 4 GiB.
  size_t length() const { return static_cast<size_t>(view_size_); }
  const _TO_FILE_INFORMATION& info() const { return info_; }

 private:
  intptr_t file_ = -1;
  [[maybe_unused]] void* mapping_ = nullptr;  // the Windows mapping object
  _TO_FILE_INFORMATION info_{};
  const unsigned char* view_ = nullptr;
  uint64_t view_size_ = 0;
};

// Report output files. A handle is the platform's file handle (a file
// descriptor carried in the pointer on POSIX).
void* InvalidFileHandle();
// Opens for writing, letting others read; truncates unless append, in which
// case the position moves to the end.
void* OpenReportFile(const char* path, bool append);
// Writes every byte synchronously; false on a failed write.
bool WriteToFile(void* handle, const char* data, size_t length);
void CloseFile(void* handle);

// Calendar fields of a time, as the platform's SYSTEMTIME holds them.
struct CalendarTime {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day_of_week = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

// Whether the fields name a moment that a FILETIME can hold: years 1601 to
// 30827, real days of the month, times of day below 24:00.
inline bool IsValidCalendarTime(const CalendarTime& t) {
  static const uint16_t kDays[] = {31, 28, 31, 30, 31, 30,
                                   31, 31, 30, 31, 30, 31};
  if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12) {
    return false;
  }
  const bool leap_year =
      (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  const uint16_t days_in_month =
      t.month == 2 && leap_year ? 29 : kDays[t.month - 1];
  return t.day >= 1 && t.day <= days_in_month && t.hour <= 23 &&
         t.minute <= 59 && t.second <= 59 && t.milliseconds <= 999;
}

CalendarTime LocalClock();
uint64_t SystemTimeAsFileTime();
// UTC file time to local calendar fields, with the UTC offset in force now.
bool FileTimeToLocalCalendar(uint64_t file_time, CalendarTime* local);
// Local calendar fields (validated) to a UTC file time, with the offset now.
bool LocalCalendarToFileTime(const CalendarTime& local, uint64_t* file_time);

// Number texts of TOConfig defaults: _ultoa base 10 and _gcvt with 10
// significant digits.
std::string UnsignedToDecimal(uint32_t value);
std::string DoubleToText10(double value);
// atol (clamped to the 32-bit range) and atof, independent of the host's
// locale.
int32_t TextToInt32(const char* text);
double TextToDouble(const char* text);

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

#endif  // QUORVEL_PLATFORM_PLATFORM_H_
