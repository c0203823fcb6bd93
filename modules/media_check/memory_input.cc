/*
 * Serves bytes in memory to FFmpeg through a custom AVIOContext, whose buffered reads and seeks
 * come back to Read and Seek and share position_. The bytes are borrowed and must outlive the
 * object, and whatever uses io() must be closed before it is destroyed.
 */
#include "memory_input.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "container_checks.h"

namespace media_check {
namespace {
constexpr int kBufferSize = 32 * 1024;
}  // namespace

MemoryInput::MemoryInput(const unsigned char* data, size_t size,
                         ReadProgress* progress)
    : data_(data), size_(size), progress_(progress) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (buffer == nullptr) return;
  io_ = avio_alloc_context(buffer, kBufferSize, 0, this, Read, nullptr, Seek);
  // Without a context nobody else owns the buffer. io_ stays null, which tells the caller of the
  // failure.
  if (io_ == nullptr) av_free(buffer);
}

MemoryInput::~MemoryInput() {
  if (io_ == nullptr) return;
  // The context may have replaced its buffer; it owns whichever it holds.
  av_freep(&io_->buffer);
  avio_context_free(&io_);
}

int MemoryInput::Read(void* opaque, uint8_t* buffer, int size) {
  auto* input = static_cast<MemoryInput*>(opaque);
  // FFmpeg expects AVERROR_EOF at the end, not a count of 0.
  if (input->position_ >= input->size_ || size <= 0) return AVERROR_EOF;
  const size_t count =
      std::min(static_cast<size_t>(size), input->size_ - input->position_);
  std::memcpy(buffer, input->data_ + input->position_, count);
  input->position_ += count;
  if (input->progress_ != nullptr) input->progress_->Reached(input->position_);
  return static_cast<int>(count);
}

int64_t MemoryInput::Seek(void* opaque, int64_t offset, int whence) {
  auto* input = static_cast<MemoryInput*>(opaque);
  const auto size = static_cast<int64_t>(input->size_);
  // AVSEEK_SIZE asks for the size and must not move the position. AVSEEK_FORCE is only a hint and
  // is masked off below.
  if (whence & AVSEEK_SIZE) return size;
  int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = static_cast<int64_t>(input->position_);
      break;
    case SEEK_END:
      base = size;
      break;
    default:
      return AVERROR(EINVAL);
  }
  // Offsets come from the file's own fields: refuse any that overflow or
  // point outside the data.
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0 ||
      base + offset > size) {
    return AVERROR(EINVAL);
  }
  // Seeking to exactly size_ is allowed; the next Read then reports the end.
  input->position_ = static_cast<size_t>(base + offset);
  return base + offset;
}

}  // namespace media_check
