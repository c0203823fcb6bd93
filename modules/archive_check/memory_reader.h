// libarchive's reading of an archive in memory, as archive_read_open_memory
// does it (reads, skips and seeks over the bytes in place), with the read
// position told to a ReadProgress: the bytes are handed out in pieces, and
// once libarchive asks for the next piece it holds nothing of those before
// it (what it still needs of them it has copied).
#ifndef QUORVEL_MODULES_ARCHIVE_CHECK_MEMORY_READER_H_
#define QUORVEL_MODULES_ARCHIVE_CHECK_MEMORY_READER_H_

#include <archive.h>

#include <cstddef>
#include <cstdint>

#include "common/page_release.h"

namespace archive_check {

class MemoryReader {
 public:
  // Large enough that a member's data is read in place, as from one block.
  static constexpr size_t kPiece = size_t{4} << 20;

  MemoryReader(const uint8_t* data, size_t length, qv::ReadProgress* progress)
      : data_(data), length_(length), progress_(progress) {}
  MemoryReader(const MemoryReader&) = delete;
  MemoryReader& operator=(const MemoryReader&) = delete;

  // archive_read_open's result; the reader must not outlive this object.
  int Open(archive* reader);

 private:
  static la_ssize_t Read(archive*, void* client, const void** buffer);
  static la_int64_t Skip(archive*, void* client, la_int64_t request);
  static la_int64_t Seek(archive*, void* client, la_int64_t offset, int whence);

  const uint8_t* data_;
  size_t length_;
  qv::ReadProgress* progress_;
  size_t position_ = 0;
};

}  // namespace archive_check

#endif  // QUORVEL_MODULES_ARCHIVE_CHECK_MEMORY_READER_H_
