// Windows side of the platform layer: the configuration read whole, the input
// file mapped whole, the report file written.
#include "platform/files.h"

#include <windows.h>

#include <cstdint>

namespace qv::platform {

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

namespace {

_TO_FILE_INFORMATION DescribeFile(const BY_HANDLE_FILE_INFORMATION& described) {
  _TO_FILE_INFORMATION info{};
  info.dwFileAttributes = described.dwFileAttributes;
  info.ftCreationTime = described.ftCreationTime;
  info.ftLastAccessTime = described.ftLastAccessTime;
  info.ftLastWriteTime = described.ftLastWriteTime;
  info.nFileSizeHigh = described.nFileSizeHigh;
  info.nFileSizeLow = described.nFileSizeLow;
  return info;
}

}  // namespace

bool ReadFileInformation(const char* path, _TO_FILE_INFORMATION* info) {
  HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION described;
  const bool ok = ::GetFileInformationByHandle(file, &described) &&
                  ::GetFileType(file) == FILE_TYPE_DISK;
  const DWORD code = ok ? 0 : ::GetLastError();
  ::CloseHandle(file);
  if (!ok) {
    ::SetLastError(code != 0 ? code : ERROR_INVALID_HANDLE);
    return false;
  }
  *info = DescribeFile(described);
  return true;
}

bool MappedFile::Open(const char* path) {
  Close();
  HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  file_ = reinterpret_cast<intptr_t>(file);
  BY_HANDLE_FILE_INFORMATION described;
  if (::GetFileInformationByHandle(file, &described)) {
    info_ = DescribeFile(described);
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
  // WriteFile takes at most a DWORD's worth and may take less: loop.
  constexpr size_t kLargestWrite = 1u << 30;
  while (length > 0) {
    const DWORD chunk =
        static_cast<DWORD>(length < kLargestWrite ? length : kLargestWrite);
    DWORD written = 0;
    if (!::WriteFile(static_cast<HANDLE>(handle), data, chunk, &written,
                     nullptr)) {
      return false;
    }
    if (written == 0) {
      ::SetLastError(ERROR_DISK_FULL);
      return false;
    }
    data += written;
    length -= written;
  }
  return true;
}

void CloseFile(void* handle) { ::CloseHandle(static_cast<HANDLE>(handle)); }

}  // namespace qv::platform
