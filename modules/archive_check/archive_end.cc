// Where an archive ends: its end marker, the bytes after it, the unsafe
// names summed up.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive_checker.h"

namespace archive_check {

void ArchiveChecker::ReportUnsafeNames() {
  for (const std::string& name : unsafe_names_)
    Note("member " + name + " (nothing is extracted)");
  if (more_unsafe_names_ > 0) {
    Note(std::to_string(more_unsafe_names_) +
         " more members with names that lead outside their folder");
  }
}

void ArchiveChecker::CheckEnd(archive* reader) {
  uint64_t end = 0;
  switch (kind_) {
    case Kind::kZip:
      ReportTrailing(zip_trailing_, "the archive", false);
      return;
    case Kind::kSevenZip:
      end = SevenZipEnd(data_, length_);
      if (end == 0) return;
      if (end > length_) {
        Error("the archive is cut short: its header database ends at byte " +
              std::to_string(end) + ", " + std::to_string(end - length_) +
              " bytes past the end of the file");
        return;
      }
      ReportTrailing(length_ - end, "the archive", false);
      return;
    case Kind::kRar:
    case Kind::kRar5: {
      const RarLayout rar = ReadRarLayout(data_, length_);
      if (!rar.read) break;
      // libarchive's RAR 5 reader ends quietly where the data ends.
      if (rar.cut) {
        Error(
            "the archive is cut short: its blocks run past the end of the "
            "file after byte " +
            std::to_string(rar.end) + ", after member " +
            std::to_string(result_.members));
        return;
      }
      ReportTrailing(length_ - rar.end, "the archive", false);
      return;
    }
    default:
      break;
  }
  if (!compressions_.empty()) {
    // The bytes behind the inner archive's end that its reader has already
    // taken lie in the last block it was given.
    const uint64_t inner_end =
        static_cast<uint64_t>(archive_filter_bytes(reader, 0));
    const uint64_t block_start = decompressed_ - last_block_size_;
    if (kind_ != Kind::kStream && inner_end >= block_start &&
        inner_end < decompressed_) {
      NoteInnerTrailing(inner_end, last_block_ + (inner_end - block_start),
                        decompressed_ - inner_end);
    }
    if (!DrainStream()) return;
    if (kind_ != Kind::kStream && inner_trailing_from_ != UINT64_MAX) {
      Warning(std::to_string(decompressed_ - inner_trailing_from_) +
              " bytes of data behind the end of the " + KindName(kind_) +
              " archive inside the " + FormatText(Kind::kOther, compressions_) +
              " stream (from byte " + std::to_string(inner_trailing_from_) +
              " of the decompressed data)");
    }
    // Our decoders count the padding their formats allow as part of the
    // stream.
    if (decoder_) {
      end = decoder_->end();
    } else if (compressions_.front() == "lz4") {
      // libarchive reads past an lz4 stream to look for another frame.
      end = Lz4End(data_, length_);
    } else {
      end = static_cast<uint64_t>(archive_filter_bytes(stream_, -1));
    }
    ReportTrailing(length_ - std::min<uint64_t>(end, length_),
                   "the compressed stream", false);
    return;
  }
  if (kind_ == Kind::kIso) {
    end = IsoImageEnd(data_, length_, &result_.findings);
    if (HasLevel(result_.findings, Finding::Level::kError)) return;
  }
  if (kind_ == Kind::kTar && length_ % 512 != 0) {
    // The end marker was read, so only the zero padding behind it is
    // missing.
    Warning("the archive ends " + std::to_string(length_ % 512) +
            " bytes into a 512-byte block: the file was cut behind the "
            "archive's end marker (no member is affected)");
    return;
  }
  if (end == 0) end = static_cast<uint64_t>(archive_filter_bytes(reader, -1));
  ReportTrailing(length_ - std::min<uint64_t>(end, length_), "the archive",
                 true);
}

void ArchiveChecker::ReportTrailing(uint64_t count, const char* what,
                                    bool zeros_allowed) {
  if (zeros_allowed) {
    const uint8_t* start = data_ + length_ - count;
    count -= static_cast<uint64_t>(
        std::find_if(start, data_ + length_, [](uint8_t b) { return b; }) -
        start);
  }
  if (count == 0) return;
  Warning(std::to_string(count) + " bytes of data behind the end of " + what +
          " (from byte " + std::to_string(length_ - count) + ")");
}

}  // namespace archive_check
