// Files: the configuration read whole, the input file mapped whole, the
// report file written.
#ifndef QUORVEL_PLATFORM_FILES_H_
#define QUORVEL_PLATFORM_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "quorvel.h"

namespace qv::platform {

// Reads the whole file in binary. False, with the thread's code set, when it
// cannot be opened or read; a directory cannot be opened.
bool ReadWholeFile(const std::string& path, std::string* contents);

// The information record of the plain file at path (attributes, times,
// size), read without mapping it, so also of an empty file: the record
// MappedFile gives. False, with the thread's code set, when it cannot be
// opened or is no plain file (a folder, a pipe).
bool ReadFileInformation(const char* path, _TO_FILE_INFORMATION* info);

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

}  // namespace qv::platform

#endif  // QUORVEL_PLATFORM_FILES_H_
