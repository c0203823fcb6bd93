/*
 * Serves an archive held in memory to libarchive through read, skip and seek callbacks. Open
 * registers them with this object as their client data; libarchive then calls them as it needs,
 * and all three work on one shared position. Pieces are handed out as pointers into the caller's
 * bytes, not copies, so those bytes must stay valid while the archive is read.
 */
#include "memory_reader.h"

#include <algorithm>
#include <cstdio>

namespace archive_check {

int MemoryReader::Open(archive* reader) {
  archive_read_set_read_callback(reader, &MemoryReader::Read);
  archive_read_set_skip_callback(reader, &MemoryReader::Skip);
  archive_read_set_seek_callback(reader, &MemoryReader::Seek);
  archive_read_set_callback_data(reader, this);
  return archive_read_open1(reader);
}

la_ssize_t MemoryReader::Read(archive*, void* client, const void** buffer) {
  auto* self = static_cast<MemoryReader*>(client);
  // Told before position_ moves on: the piece about to be handed out is still needed, only the
  // bytes before it are done with.
  self->progress_->Reached(self->position_);
  // At the end of the data this is 0, which libarchive takes as end of file.
  const size_t size = std::min(kPiece, self->length_ - self->position_);
  *buffer = self->data_ + self->position_;
  self->position_ += size;
  return static_cast<la_ssize_t>(size);
}

la_int64_t MemoryReader::Skip(archive*, void* client, la_int64_t request) {
  auto* self = static_cast<MemoryReader*>(client);
  const size_t left = self->length_ - self->position_;
  // A request past the end skips only what is left: 100 asked with 30 left returns 30.
  const size_t skipped =
      request <= 0 ? 0
                   : std::min(static_cast<uint64_t>(request), uint64_t{left});
  self->position_ += skipped;
  return static_cast<la_int64_t>(skipped);
}

la_int64_t MemoryReader::Seek(archive*, void* client, la_int64_t offset,
                              int whence) {
  auto* self = static_cast<MemoryReader*>(client);
  la_int64_t base = 0;
  switch (whence) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = static_cast<la_int64_t>(self->position_);
      break;
    case SEEK_END:
      base = static_cast<la_int64_t>(self->length_);
      break;
    default:
      return ARCHIVE_FATAL;
  }
  // Outside the bytes: at their nearer end, and a failure, as libarchive's
  // own reader of memory answers.
  const la_int64_t wanted = base + offset;
  const la_int64_t length = static_cast<la_int64_t>(self->length_);
  self->position_ =
      static_cast<size_t>(std::clamp<la_int64_t>(wanted, 0, length));
  if (wanted < 0 || wanted > length) return ARCHIVE_FAILED;
  return wanted;
}

}  // namespace archive_check
