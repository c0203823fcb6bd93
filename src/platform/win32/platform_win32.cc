// Windows side of the platform layer: the Win32 and shell calls themselves.
#include <shlwapi.h>
#include <windows.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/file_time.h"
#include "platform/platform.h"

namespace qv::platform {

namespace {

std::string trace_file_path = "c:\\qv.txt";

CalendarTime FromSystemTime(const SYSTEMTIME& st) {
  CalendarTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day_of_week = st.wDayOfWeek;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.milliseconds = st.wMilliseconds;
  return t;
}

_locale_t CLocale() {
  static const _locale_t c_locale = _create_locale(LC_ALL, "C");
  return c_locale;
}

}  // namespace

uint32_t ThreadErrorCode() { return ::GetLastError(); }
void SetThreadErrorCode(uint32_t code) { ::SetLastError(code); }

const char* SystemMessage(uint32_t code) {
  thread_local char text[512];
  DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    --length;
  }
  if (length == 0) {
    std::snprintf(text, sizeof text, "error %lu",
                  static_cast<unsigned long>(code));
  } else {
    text[length] = '\0';
  }
  return text;
}

bool ReadWholeFile(const std::string& path, std::string* contents) {
  // Shared like a runtime-library read, so an editor holding the file open
  // does not lock the checker out.
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  contents->clear();
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      const DWORD code = ::GetLastError();
      ::CloseHandle(file);
      ::SetLastError(code);
      return false;
    }
    if (got == 0) break;
    contents->append(buffer, got);
  }
  ::CloseHandle(file);
  return true;
}

bool FullPathName(const std::string& path, const std::string& base_dir,
                  std::string* full) {
  char saved[MAX_PATH];
  const bool change_directory = !base_dir.empty();
  if (change_directory) {
    const DWORD saved_length = ::GetCurrentDirectoryA(MAX_PATH, saved);
    if (saved_length == 0 || saved_length >= MAX_PATH) return false;
    if (!::SetCurrentDirectoryA(base_dir.c_str())) return false;
  }
  char buffer[MAX_PATH];
  const DWORD length =
      ::GetFullPathNameA(path.c_str(), MAX_PATH, buffer, nullptr);
  if (change_directory) ::SetCurrentDirectoryA(saved);
  if (length == 0 || length >= MAX_PATH) return false;
  *full = buffer;
  return true;
}

size_t LastSeparator(const std::string& path) {
  return path.find_last_of("\\/");
}

bool JoinPath(const std::string& dir, const std::string& name,
              std::string* joined) {
  if (dir.size() > kMaxPathChars || name.size() > kMaxPathChars) return false;
  char buffer[MAX_PATH];
  if (::PathCombineA(buffer, dir.c_str(), name.c_str()) == nullptr) {
    return false;
  }
  *joined = buffer;
  return true;
}

bool IsAbsolutePath(const std::string& path) {
  return !::PathIsRelativeA(path.c_str());
}

PathKind QueryPathKind(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::kDirectory;
  if (attributes & FILE_ATTRIBUTE_TEMPORARY) return PathKind::kTemporaryFile;
  return PathKind::kFile;
}

std::string PathFileName(const std::string& path) {
  return ::PathFindFileNameA(path.c_str());
}

std::string PathDirectory(const std::string& path) {
  std::string copy = path;
  ::PathRemoveFileSpecA(&copy[0]);
  return copy.c_str();
}

std::string PathExtension(const std::string& path) {
  return ::PathFindExtensionA(path.c_str());
}

std::string PathStripToSectionName(const std::string& module_name) {
  char buffer[MAX_PATH];
  std::snprintf(buffer, sizeof buffer, "%s", module_name.c_str());
  ::PathStripPathA(buffer);
  ::PathRemoveExtensionA(buffer);
  return buffer;
}

bool MatchesSpec(const char* name, const char* pattern) {
  return ::PathMatchSpecA(name, pattern) != FALSE;
}

bool Library::Load(const std::string& path, const char* symbol,
                   void** address) {
  Unload();
  const UINT previous_mode = ::SetErrorMode(SEM_NOOPENFILEERRORBOX);
  DWORD code = ERROR_SUCCESS;
  HMODULE module = ::LoadLibraryA(path.c_str());
  if (module == nullptr) {
    code = ::GetLastError();
  } else {
    FARPROC found = ::GetProcAddress(module, symbol);
    if (found == nullptr) {
      code = ::GetLastError();
      ::FreeLibrary(module);
    } else {
      handle_ = module;
      *address = reinterpret_cast<void*>(found);
    }
  }
  ::SetErrorMode(previous_mode);
  ::SetLastError(code);
  return code == ERROR_SUCCESS;
}

void* Library::FindSymbol(const char* symbol) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(
      ::GetProcAddress(static_cast<HMODULE>(handle_), symbol));
}

void Library::Unload() {
  if (handle_ != nullptr) {
    ::FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
  }
}

bool MappedFile::Open(const char* path) {
  Close();
  HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  file_ = reinterpret_cast<intptr_t>(file);
  BY_HANDLE_FILE_INFORMATION described;
  if (::GetFileInformationByHandle(file, &described)) {
    info_.dwFileAttributes = described.dwFileAttributes;
    info_.ftCreationTime = described.ftCreationTime;
    info_.ftLastAccessTime = described.ftLastAccessTime;
    info_.ftLastWriteTime = described.ftLastWriteTime;
    info_.nFileSizeHigh = described.nFileSizeHigh;
    info_.nFileSizeLow = described.nFileSizeLow;
    mapping_ = ::CreateFileMappingA(file, nullptr, PAGE_READONLY,
                                    described.nFileSizeHigh,
                                    described.nFileSizeLow, nullptr);
    if (mapping_ != nullptr) {
      view_ = static_cast<const unsigned char*>(
          ::MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0));
      if (view_ != nullptr) {
        view_size_ =
            (uint64_t{described.nFileSizeHigh} << 32) | described.nFileSizeLow;
        return true;
      }
    }
  }
  const DWORD code = ::GetLastError();
  Close();
  ::SetLastError(code);
  return false;
}

void MappedFile::Close() {
  if (view_ != nullptr) {
    ::UnmapViewOfFile(view_);
    view_ = nullptr;
    view_size_ = 0;
  }
  if (mapping_ != nullptr) {
    ::CloseHandle(mapping_);
    mapping_ = nullptr;
  }
  if (file_ != reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE)) {
    ::CloseHandle(reinterpret_cast<HANDLE>(file_));
    file_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  }
}

void* InvalidFileHandle() { return INVALID_HANDLE_VALUE; }

void* OpenReportFile(const char* path, bool append) {
  HANDLE file = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              append ? OPEN_ALWAYS : CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE && append) {
    ::SetFilePointer(file, 0, nullptr, FILE_END);
  }
  return file;
}

bool WriteToFile(void* handle, const char* data, size_t length) {
  DWORD written = 0;
  return ::WriteFile(static_cast<HANDLE>(handle), data,
                     static_cast<DWORD>(length), &written, nullptr) != FALSE;
}

void CloseFile(void* handle) { ::CloseHandle(static_cast<HANDLE>(handle)); }

CalendarTime LocalClock() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return FromSystemTime(now);
}

uint64_t SystemTimeAsFileTime() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return FileTimeTicks(now);
}

bool FileTimeToLocalCalendar(uint64_t file_time, CalendarTime* local) {
  const FILETIME utc = TicksToFileTime(file_time);
  FILETIME local_time;
  SYSTEMTIME fields;
  if (!::FileTimeToLocalFileTime(&utc, &local_time) ||
      !::FileTimeToSystemTime(&local_time, &fields)) {
    return false;
  }
  *local = FromSystemTime(fields);
  return true;
}

bool LocalCalendarToFileTime(const CalendarTime& local, uint64_t* file_time) {
  // SystemTimeToFileTime refuses these too, but not every implementation
  // of it does (wine takes 29 February of any year).
  if (!IsValidCalendarTime(local)) return false;
  SYSTEMTIME fields{};
  fields.wYear = local.year;
  fields.wMonth = local.month;
  fields.wDay = local.day;
  fields.wHour = local.hour;
  fields.wMinute = local.minute;
  fields.wSecond = local.second;
  fields.wMilliseconds = local.milliseconds;
  FILETIME local_time;
  FILETIME utc;
  if (!::SystemTimeToFileTime(&fields, &local_time) ||
      !::LocalFileTimeToFileTime(&local_time, &utc)) {
    return false;
  }
  *file_time = FileTimeTicks(utc);
  return true;
}

std::string UnsignedToDecimal(uint32_t value) {
  char text[16];
  ::_ultoa(value, text, 10);
  return text;
}

std::string DoubleToText10(double value) {
  char text[64];
  ::_gcvt(value, 10, text);
  // _gcvt writes the decimal point of the host's locale; the text is read
  // back in the C locale.
  const char point = *::localeconv()->decimal_point;
  if (point != '.') std::replace(text, text + std::strlen(text), point, '.');
  return text;
}

int32_t TextToInt32(const char* text) {
  return static_cast<int32_t>(::_atol_l(text, CLocale()));
}

double TextToDouble(const char* text) { return ::_atof_l(text, CLocale()); }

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
