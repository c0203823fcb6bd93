// The members of an archive: their headers, names and data, handed to
// the member walk.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive_checker.h"

namespace archive_check {

// Walks an archive's members in order and hands them to the visitor. ReadMembers takes a header,
// reports what is wrong with it and fills a MemberInfo; ReadData then reads the contents and
// collects the wanted bytes for HandOver. A false return travels up through these methods and ends
// the walk. ZIP files also get a structure check of their own, whose count of trailing bytes stays
// in zip_trailing_ for CheckEnd and which returns false for one part of a multi-volume set.
bool ArchiveChecker::CheckZip() {
  ZipStructure zip =
      CheckZipStructure(data_, length_, settings_.max_members, &pages_);
  for (Finding& finding : zip.findings)
    result_.findings.push_back(std::move(finding));
  zip_trailing_ = zip.trailing_bytes;
  return !zip.multi_volume_part;
}

// Gives an empty string when the position is unknown, so callers test for that before adding
// brackets.
std::string ArchiveChecker::MemberPlace(archive* reader) const {
  // libarchive's RAR readers do not keep the headers' positions.
  if (kind_ == Kind::kRar || kind_ == Kind::kRar5) return "";
  std::string place =
      "header at byte " + std::to_string(archive_read_header_position(reader));
  // Under an outer compression the reader counts decompressed bytes, so the number is no offset
  // into the file.
  if (!compressions_.empty()) place += " of the decompressed data";
  return place;
}

std::string ArchiveChecker::MemberText(const std::string& name,
                                       archive* reader) const {
  if (kind_ == Kind::kStream) return "the " + result_.format + " stream";
  const std::string place = MemberPlace(reader);
  return "member \"" + ShowName(name) + "\"" +
         (place.empty() ? "" : " (" + place + ")");
}

// The caller has already read the first header, so entry and status come in filled and the loop
// fetches a header only from its second pass on. True means the end of the archive was reached;
// any other end gives false.
bool ArchiveChecker::ReadMembers(archive* reader, archive_entry* entry,
                                 int status) {
  // libarchive answers a header that does not verify with a retry, having
  // skipped its block, and goes on at the next one that does: the run of
  // skipped blocks is an error of its own.
  int64_t skipped_from = -1;
  int64_t last_retry = -1;
  int retries_in_place = 0;
  for (bool first = true;; first = false) {
    if (!first) status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_RETRY) {
      const int64_t at = archive_read_header_position(reader);
      if (skipped_from < 0) {
        skipped_from = at;
        skip_reason_ = ErrorText(reader);
      }
      // Counts retries that make no progress. Four in a row at one position give 0, 1, 2, 3, and
      // the fourth falls through to be handled as a failure; without this a reader stuck on one
      // block would loop here until the time budget ran out.
      retries_in_place = at == last_retry ? retries_in_place + 1 : 0;
      last_retry = at;
      if (retries_in_place < 3) {
        if (!WithinTimeBudget()) return false;
        continue;
      }
    }
    if (skipped_from >= 0) {
      // Comes before the status is acted on, so a skipped run is reported even when the archive
      // ends or fails right after it.
      ReportSkippedHeaders(reader, skipped_from, status);
      skipped_from = -1;
    }
    if (status == ARCHIVE_EOF) {
      CheckTarEndMarker(reader);
      return true;
    }
    if (status == ARCHIVE_FATAL || status == ARCHIVE_RETRY) {
      // A failing outer stream shows up here as a header that cannot be read. The stream's own
      // error is the cause, so it is reported in place of the header's.
      if (!ReportStreamTrouble()) ReportHeaderFailure(reader);
      return false;
    }
    // Tested before counting: with a limit of 1000, an archive of exactly 1000 members reaches its
    // end without this warning, and the 1001st header sets it off.
    if (result_.members == settings_.max_members) {
      Warning("more than " + std::to_string(settings_.max_members) +
              " members (the MaxMembers setting): the rest of the archive "
              "is not checked");
      stopped_ = true;
      return false;
    }
    ++result_.members;
    if (kind_ == Kind::kTar) {
      VerifyTarHeaders(reader);
    } else if (keep_history_) {
      // Only tar headers are checked against the history, so other kinds drop it at their first
      // member. Swapping with an empty vector frees the memory, which clear() would not.
      keep_history_ = false;
      std::vector<uint8_t>().swap(history_);
    }
    const std::string name = MemberName(entry);
    if (status == ARCHIVE_WARN) {
      ReportHeaderWarning(reader, name);
    } else if (status == ARCHIVE_FAILED) {
      if (ReportStreamTrouble()) return false;
      Error(MemberText(name, reader) +
            ": its header does not parse: " + ErrorText(reader));
      // The member stays counted in result_.members, but the visitor never hears of it.
      continue;
    }
    NoteUnsafeName(name);
    MemberInfo info;
    info.name = name;
    if (archive_entry_size_is_set(entry)) info.size = archive_entry_size(entry);
    if (archive_entry_mtime_is_set(entry))
      info.modified = archive_entry_mtime(entry);
    info.whole_stream = kind_ == Kind::kStream;
    info.is_file =
        archive_entry_filetype(entry) == AE_IFREG || info.whole_stream;
    // libarchive's RAR 5 reader refuses to read a folder's data, which
    // the other readers give as empty.
    if (kind_ == Kind::kRar5 && archive_entry_filetype(entry) == AE_IFDIR)
      continue;
    if (archive_entry_is_data_encrypted(entry)) {
      ++encrypted_;
      info.unreadable = "encrypted";
      // Encrypted members still reach the visitor, without data and with the reason in unreadable.
      if (!HandOver(info, nullptr, 0)) return false;
      continue;
    }
    if (!ReadData(reader, info)) return false;
    if (stopped_) return false;
  }
}

// With a damaged header at byte 1024 and the next readable one at 2560, 1536 bytes are reported as
// skipped. If none is found, the count runs 512 bytes past the reader's last position, to take in
// the block that was tried there. An ARCHIVE_FAILED header still counts as found.
void ArchiveChecker::ReportSkippedHeaders(archive* reader, int64_t from,
                                          int status) {
  const bool found_next = status == ARCHIVE_OK || status == ARCHIVE_WARN ||
                          status == ARCHIVE_FAILED;
  const int64_t to = found_next ? archive_read_header_position(reader)
                                : archive_read_header_position(reader) + 512;
  std::string text = "the header at byte " + std::to_string(from);
  if (!compressions_.empty()) text += " of the decompressed data";
  text += " is damaged (" + skip_reason_ +
          "): " + std::to_string(std::max<int64_t>(to - from, 0)) +
          " bytes are ";
  text += found_next
              ? "skipped to the next header at byte " + std::to_string(to) +
                    ", and the members in them are missing"
              : "skipped without finding another header";
  Error(text);
}

void ArchiveChecker::ReportHeaderWarning(archive* reader,
                                         const std::string& name) {
  // A warning on a member whose name is empty or not UTF-8 is put down to the name's character set
  // and gets a note only. The member goes by its number, as its name cannot be relied on.
  if (name.empty() || !IsUtf8(name)) {
    const std::string raw = RawZipName(reader);
    const std::string place = MemberPlace(reader);
    Note("member " + std::to_string(result_.members) +
         (place.empty() ? "" : " (" + place + ")") + ": its name" +
         (raw.empty() ? std::string() : " \"" + ShowName(raw) + "\"") +
         " is not valid in the character set its header declares (the "
         "other bytes are shown as \\xNN)");
    return;
  }
  const std::string text = MemberText(name, reader) + ": " + ErrorText(reader);
  if (kind_ == Kind::kTar || kind_ == Kind::kCpio) {
    Error(text + " (the header is damaged)");
  } else {
    Warning(text);
  }
}

// Reads the name straight from the ZIP local header: 30 fixed bytes, with the name's length at
// offset 26. For a header at byte 100 and a length of 8, the name is bytes 130 to 137. Inside a
// compressed stream the position does not index data_, so the result is empty.
std::string ArchiveChecker::RawZipName(archive* reader) const {
  if (kind_ != Kind::kZip || !compressions_.empty()) return "";
  const int64_t at = archive_read_header_position(reader);
  if (at < 0 || static_cast<uint64_t>(at) + 30 > length_ ||
      ReadLe(data_ + at, 4) != 0x04034b50)
    return "";
  const uint64_t name_length = ReadLe(data_ + at + 26, 2);
  // The length comes from the file and can be as high as 65535, so it is checked before the name
  // is copied.
  if (at + 30 + name_length > length_) return "";
  return std::string(reinterpret_cast<const char*>(data_ + at + 30),
                     name_length);
}

void ArchiveChecker::NoteUnsafeName(const std::string& name) {
  const std::string reason = UnsafeNameReason(name);
  if (reason.empty()) return;
  // The first kMaxNameNotes names are kept as text and later ones only counted, which bounds both
  // memory and report; ReportUnsafeNames prints the two.
  if (unsafe_names_.size() < kMaxNameNotes) {
    unsafe_names_.push_back("\"" + ShowName(name) + "\" " + reason);
  } else {
    ++more_unsafe_names_;
  }
}

void ArchiveChecker::ReportHeaderFailure(archive* reader) {
  const std::string text = ErrorText(reader);
  // Leaving out the first letter matches both "Encrypted" and "encrypted".
  if (text.find("ncrypt") != std::string::npos) {
    // The headers themselves are encrypted: nothing more to read.
    ++encrypted_;
    return;
  }
  if (kind_ == Kind::kRar || kind_ == Kind::kRar5) {
    const RarLayout rar = ReadRarLayout(data_, length_);
    // The block layout, read from the file itself, can tell a cut file from a damaged header,
    // which the reader's message may not.
    if (rar.cut) {
      Error(
          "the archive is cut short: its blocks run past the end of the "
          "file after byte " +
          std::to_string(rar.end) + ", after member " +
          std::to_string(result_.members) + " (" + text + ")");
      return;
    }
  }
  const std::string place = MemberPlace(reader);
  const std::string where =
      result_.members == 0
          ? std::string("the archive's first header does not parse")
          : "after member " + std::to_string(result_.members) +
                ", the next header" +
                (place.empty() ? "" : " (" + place + ")") + " does not parse";
  Error(where + ": " + text);
}

// Reads the data to its end even if nobody wants the bytes, because the reader reports checksum
// and decoding errors only as data is read. False ends the whole walk, not just this member.
bool ArchiveChecker::ReadData(archive* reader, const MemberInfo& info) {
  const bool keep = visit_.visitor && info.is_file &&
                    (!visit_.wants_bytes || visit_.wants_bytes(info));
  member_bytes_.clear();
  uint64_t member_end = 0;
  bool too_large = false;
  bool damaged = false;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    if (status == ARCHIVE_WARN) {
      // libarchive reports a ZIP member's CRC or size mismatch as a
      // warning, and gives the data all the same: it is damaged.
      Error(MemberText(info.name, reader) + ": " + DataFailure(reader));
      // Reading goes on after the warning; the flag later withholds the bytes from the visitor.
      damaged = true;
    } else if (status != ARCHIVE_OK) {
      if (ReportStreamTrouble()) return false;
      const std::string text = ErrorText(reader);
      MemberInfo unread = info;
      // RAR 5 calls a block header it cannot take "unsupported"; it is
      // damage as much as any other that does not parse.
      if (IsUnsupported(text) &&
          text.find("block header size") == std::string::npos) {
        Warning(MemberText(info.name, reader) +
                ": contents not verified, the reader does not support it (" +
                text + ")");
        unread.unreadable = "stored in a way the reader does not support";
      } else {
        Error(MemberText(info.name, reader) + ": " + DataFailure(reader));
        unread.unreadable = "its data is damaged";
      }
      if (!HandOver(unread, nullptr, member_end)) return false;
      // After a fatal error the reader cannot go on; after a lesser one the walk tries the next
      // header.
      return status != ARCHIVE_FATAL;
    }
    const uint64_t start =
        offset >= 0 ? static_cast<uint64_t>(offset) : member_end;
    // A block that starts beyond the data so far leaves a hole, as in sparse files: a start of
    // 4096 after an end of 1024 adds 3072. Holes are not part of total_size, which counts
    // delivered bytes.
    if (start > member_end) hole_bytes_ += start - member_end;
    const uint64_t end = start + size;
    member_end = std::max(member_end, end);
    result_.total_size += size;
    if (!WithinGuards()) return false;
    if (keep && !too_large) {
      // Compares the block's end, not its size, so holes count towards the limit and cannot force
      // a huge buffer. The rest of the member is still read and verified, just not stored.
      if (end > visit_.max_member_size) {
        too_large = true;
        ReleaseMemberBytes();
      } else {
        // Growing the vector fills holes with zeros. It never shrinks, so a block with a lower
        // offset keeps what lies behind it.
        if (member_bytes_.size() < end) member_bytes_.resize(end);
        // An empty block may come without a buffer.
        if (size > 0) std::memcpy(member_bytes_.data() + start, block, size);
      }
    }
  }
  // A damaged member has been reported; its other checks would only
  // repeat that.
  MemberInfo handed = info;
  handed.too_large = too_large;
  if (damaged) handed.unreadable = "its data is damaged";
  // A member whose bytes were not wanted comes with its length only.
  const bool intact = keep && !too_large && !damaged;
  // The visitor gets a pointer into member_bytes_, which is released right afterwards, so it is
  // valid only during the call.
  const bool go_on =
      HandOver(handed, intact ? member_bytes_.data() : nullptr,
               intact ? member_bytes_.size() : static_cast<size_t>(member_end));
  ReleaseMemberBytes();
  return go_on;
}

// True means go on, also when there is no visitor or the member is no file. A visitor's false sets
// stopped_.
bool ArchiveChecker::HandOver(const MemberInfo& info, const uint8_t* data,
                              size_t length) {
  if (!visit_.visitor || !info.is_file) return true;
  if (visit_.visitor(info, data, length)) return true;
  stopped_ = true;
  return false;
}

// Capacity up to 64 MiB is kept for the next member to save allocations; a larger buffer is freed,
// so one big member does not hold its memory for the rest of the walk.
void ArchiveChecker::ReleaseMemberBytes() {
  constexpr size_t kKeptCapacity = size_t{64} << 20;
  if (member_bytes_.capacity() > kKeptCapacity) {
    std::vector<uint8_t>().swap(member_bytes_);
  } else {
    member_bytes_.clear();
  }
}

// Sorts libarchive's message by fragments of its text, the checksum test first. "runcat" matches
// "Truncated" as well as "truncated".
std::string ArchiveChecker::DataFailure(archive* reader) const {
  const std::string text = ErrorText(reader);
  if (IsChecksumFailure(text))
    return "checksum mismatch, the data is damaged (" + text + ")";
  if (text.find("runcat") != std::string::npos)
    return "the data is cut short (" + text + ")";
  if (text.find("wrong size") != std::string::npos)
    return "its size differs from what its header says (" + text + ")";
  return "the data does not decode (" + text + ")";
}

}  // namespace archive_check
