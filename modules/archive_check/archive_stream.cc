// The decompressed stream of an archive: read once, its history kept for
// the tar headers, its bombs and its trailing bytes.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive_checker.h"

namespace archive_check {

// Feeds the decompressed bytes of an outer stream to the reader of the archive inside it. PipeRead
// is the libarchive callback; ReadDecompressed takes blocks from decoder_ or stream_, counts them
// in decompressed_ and keeps recent ones in history_, where the tar header check finds them again.
// Failures are only recorded while reading, and ReportStreamTrouble turns them into findings once
// a caller sees the read fail. After the inner archive ends, DrainStream reads the rest the same
// way, looking for data behind it.
la_ssize_t ArchiveChecker::PipeRead(archive*, void* client,
                                    const void** buffer) {
  return static_cast<ArchiveChecker*>(client)->ReadDecompressed(buffer);
}

la_ssize_t ArchiveChecker::ReadDecompressed(const void** buffer) {
  // Once the end is seen, further calls return 0 without touching the decoder, so the inner reader
  // and DrainStream can both run into it.
  if (stream_ended_) return 0;
  if (decoder_) {
    const ptrdiff_t size = decoder_->Read(buffer);
    pages_.Reached(static_cast<size_t>(decoder_->consumed()));
    if (size == 0) stream_ended_ = true;
    if (size < 0) stream_failure_ = decoder_->failure();
    if (size <= 0) return size;
    // Kept so that CheckEnd can inspect bytes the inner reader has taken from this block but that
    // lie behind its archive's end.
    last_block_ = static_cast<const uint8_t*>(*buffer);
    last_block_size_ = static_cast<uint64_t>(size);
    decompressed_ += static_cast<uint64_t>(size);
    // The block that crosses the cap is counted but not passed on, so the reported byte count can
    // lie above the cap.
    if (decompressed_ > expansion_cap_) {
      bomb_ = true;
      return -1;
    }
    Remember(*buffer, static_cast<size_t>(size));
    return size;
  }
  size_t size = 0;
  la_int64_t offset = 0;
  const int status = archive_read_data_block(stream_, buffer, &size, &offset);
  if (status == ARCHIVE_EOF) {
    stream_ended_ = true;
    return 0;
  }
  // libarchive's error codes are negative and ARCHIVE_WARN is one of them, so a block that comes
  // with a warning is still used; ARCHIVE_FAILED and ARCHIVE_FATAL lie below it.
  if (status < ARCHIVE_WARN) {
    stream_failure_ = DataFailure(stream_);
    return -1;
  }
  last_block_ = static_cast<const uint8_t*>(*buffer);
  last_block_size_ = size;
  decompressed_ += size;
  if (decompressed_ > expansion_cap_) {
    bomb_ = true;
    return -1;
  }
  Remember(*buffer, size);
  return static_cast<la_ssize_t>(size);
}

void ArchiveChecker::Remember(const void* block, size_t size) {
  if (!keep_history_) return;
  const auto* bytes = static_cast<const uint8_t*>(block);
  history_.insert(history_.end(), bytes, bytes + size);
  // Cutting back to kHistoryKept, not just to the limit, spares an erase on every block.
  // history_start_ moves along: if it was 1000 and 300 bytes go, history_[0] is then byte 1300 of
  // the stream.
  if (history_.size() > kHistoryLimit) {
    const size_t drop = history_.size() - kHistoryKept;
    history_.erase(history_.begin(),
                   history_.begin() + static_cast<ptrdiff_t>(drop));
    history_start_ += drop;
  }
}

// Positions count as the reader's do, in the file or in the decompressed data. Null means the byte
// is past the end, no longer in the history or not read yet. With history_start_ 1000 and 500
// bytes held, position 1200 leaves 300 available. A pointer into history_ lasts only until the
// next Remember.
const uint8_t* ArchiveChecker::BytesAt(uint64_t position,
                                       size_t* available) const {
  if (compressions_.empty()) {
    if (position >= length_) return nullptr;
    *available = length_ - position;
    return data_ + position;
  }
  if (position < history_start_ || position >= history_start_ + history_.size())
    return nullptr;
  *available = history_start_ + history_.size() - position;
  return history_.data() + (position - history_start_);
}

void ArchiveChecker::VerifyTarHeaders(archive* reader) {
  const int64_t at = archive_read_header_position(reader);
  size_t available = 0;
  const uint8_t* bytes =
      at >= 0 ? BytesAt(static_cast<uint64_t>(at), &available) : nullptr;
  if (bytes == nullptr) return;
  const TarHeaderProblem problem = CheckTarHeaderChain(bytes, available);
  if (problem.text.empty()) return;
  // Counting goes on past the limit; only the messages stop.
  if (++bad_headers_ > kMaxHeaderLines) return;
  const std::string of_data =
      compressions_.empty() ? "" : " of the decompressed data";
  // A header can span several records. A problem at offset 512 of a header at byte 1024 is given
  // as byte 1536.
  const std::string record =
      problem.offset == 0
          ? ""
          : " (byte " +
                std::to_string(static_cast<uint64_t>(at) + problem.offset) +
                ")";
  Error("the tar header at byte " + std::to_string(at) + of_data + ": " +
        problem.text + record + ": the header is damaged");
}

void ArchiveChecker::CheckTarEndMarker(archive* reader) {
  if (kind_ != Kind::kTar || result_.members == 0) return;
  const uint64_t total = compressions_.empty() ? length_ : decompressed_;
  // Until the stream has ended, decompressed_ is not the full length and proves nothing about a
  // missing marker.
  if (!compressions_.empty() && !stream_ended_) return;
  const int64_t at = archive_read_header_position(reader);
  // Room for a 512-byte block at the reader's last position means the data did not stop right
  // there. With 10240 bytes in total, position 9728 passes and 10240 is reported.
  if (at < 0 || static_cast<uint64_t>(at) + 512 <= total) return;
  Error("the archive ends after member " + std::to_string(result_.members) +
        " without its end-of-archive blocks: it is cut short at a "
        "member's end, or its writer left them out");
}

// False means the stream is not to blame and the caller must report its own error. The state is
// cleared, so one failure is reported once.
bool ArchiveChecker::ReportStreamTrouble() {
  if (bomb_) {
    ReportBomb(decompressed_);
  } else if (!stream_failure_.empty()) {
    std::string where;
    if (stream_ != nullptr)
      where = " (near byte " +
              std::to_string(archive_filter_bytes(stream_, -1)) + ")";
    Error("the " + FormatText(Kind::kOther, compressions_) + " stream" + where +
          ": " + stream_failure_);
  } else {
    return false;
  }
  bomb_ = false;
  stream_failure_.clear();
  stopped_ = true;
  return true;
}

void ArchiveChecker::ReportBomb(uint64_t bytes) {
  // Equal caps mean the ratio limit is the one in force, so the message names the ratio.
  if (ratio_cap_ == expansion_cap_) {
    Error("expands more than " + std::to_string(settings_.max_expansion) +
          "× its size: reading stopped after " + std::to_string(bytes) +
          " bytes");
    return;
  }
  Error("expands to more than " + std::to_string(expansion_cap_) +
        " bytes (the MaxOutputBytes limit, sparse holes included): reading "
        "stopped after " +
        std::to_string(bytes) + " bytes");
}

bool ArchiveChecker::DrainStream() {
  for (;;) {
    const void* block = nullptr;
    const la_ssize_t size = ReadDecompressed(&block);
    if (size < 0) {
      ReportStreamTrouble();
      return false;
    }
    if (size == 0) return true;
    // decompressed_ already includes this block, so its start is found by subtracting: 5000 after
    // a block of 1000 gives 4000.
    NoteInnerTrailing(decompressed_ - static_cast<uint64_t>(size),
                      static_cast<const uint8_t*>(block),
                      static_cast<uint64_t>(size));
    if (!WithinTimeBudget()) return false;
  }
}

void ArchiveChecker::NoteInnerTrailing(uint64_t offset, const uint8_t* bytes,
                                       uint64_t count) {
  // UINT64_MAX stands for nothing found yet; only the first non-zero byte matters, and zeros
  // before it pass as padding. For a block at offset 10240 whose fourth byte is the first non-zero
  // one, 10243 is kept.
  if (inner_trailing_from_ != UINT64_MAX || bytes == nullptr) return;
  const uint8_t* other =
      std::find_if(bytes, bytes + count, [](uint8_t b) { return b != 0; });
  if (other != bytes + count)
    inner_trailing_from_ = offset + static_cast<uint64_t>(other - bytes);
}

}  // namespace archive_check
