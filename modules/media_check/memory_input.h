// An FFmpeg input over bytes in memory: the file is never opened again, so
// data handed over by the host is checked the same way as a mapped file.
#ifndef QUORVEL_MODULES_MEDIA_CHECK_MEMORY_INPUT_H_
#define QUORVEL_MODULES_MEDIA_CHECK_MEMORY_INPUT_H_

#include <cstddef>
#include <cstdint>

#include "common/page_release.h"

struct AVIOContext;

namespace media_check {

using qv::ReadProgress;

class MemoryInput {
 public:
  // progress, when given, hears of every read position.
  MemoryInput(const unsigned char* data, size_t size,
              ReadProgress* progress = nullptr);
  ~MemoryInput();
  MemoryInput(const MemoryInput&) = delete;
  MemoryInput& operator=(const MemoryInput&) = delete;

  // Null when memory could not be had.
  AVIOContext* io() const { return io_; }

 private:
  static int Read(void* opaque, uint8_t* buffer, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);

  const unsigned char* data_;
  size_t size_;
  size_t position_ = 0;
  ReadProgress* progress_;
  AVIOContext* io_ = nullptr;
};

}  // namespace media_check

#endif  // QUORVEL_MODULES_MEDIA_CHECK_MEMORY_INPUT_H_
