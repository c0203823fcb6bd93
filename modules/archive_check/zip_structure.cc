/*
 * Checks a ZIP archive's bookkeeping without decompressing its data. The end record is searched
 * from the back of the file and completed with its ZIP64 values; its place and the directory's
 * size tell where the central directory starts. Checker then reads the directory into
 * result_.members, compares the members kept there with their local headers and data descriptors,
 * and looks for overlaps last. A multi-volume part, or disk numbers that contradict the file, end
 * the run before the members are read.
 */
#include "zip_structure.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "member_names.h"

namespace archive_check {
namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
// Has a second use: at byte 0 the same value marks the first part of a split archive, which
// ReportMissingEnd and LooksLikeZip test for.
constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr uint16_t kDataDescriptorFlag = 1 << 3;
// Differences between the two directories reported one by one; the rest are
// summed up.
constexpr size_t kMaxMismatchLines = 20;

// Little-endian fields read within the file's bounds.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  size_t length() const { return length_; }
  // Subtracts instead of adding, so an offset or count near 2^64 from a damaged field cannot wrap
  // into range. The accessors below make no check of their own: the caller has to establish the
  // range first.
  bool Has(uint64_t offset, uint64_t count) const {
    return offset <= length_ && count <= length_ - offset;
  }
  uint16_t U16(uint64_t offset) const {
    return static_cast<uint16_t>(data_[offset] | data_[offset + 1] << 8);
  }
  uint32_t U32(uint64_t offset) const {
    return static_cast<uint32_t>(U16(offset)) |
           static_cast<uint32_t>(U16(offset + 2)) << 16;
  }
  uint64_t U64(uint64_t offset) const {
    return static_cast<uint64_t>(U32(offset)) |
           static_cast<uint64_t>(U32(offset + 4)) << 32;
  }
  std::string Text(uint64_t offset, size_t count) const {
    return std::string(reinterpret_cast<const char*>(data_ + offset), count);
  }
  const uint8_t* At(uint64_t offset) const { return data_ + offset; }

 private:
  const uint8_t* data_;
  size_t length_;
};

std::string ByteText(uint64_t offset) {
  return "at byte " + std::to_string(offset);
}

std::string Hex16(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// The end record as found, with the ZIP64 values filled in.
struct EndRecord {
  uint64_t position = 0;  // of the 22-byte record
  uint32_t disk = 0;
  uint32_t directory_disk = 0;
  uint64_t entries_on_disk = 0;
  uint64_t entries = 0;
  uint64_t directory_size = 0;
  uint64_t directory_offset = 0;
  // The position of the ZIP64 end record when there is one, else that of the end record: the
  // directory is taken to end right in front of it.
  uint64_t directory_end = 0;  // where the central directory ends in the file
  uint16_t comment_length = 0;
  bool zip64 = false;
  // Where the ZIP64 locator says the ZIP64 end record is, and where it is.
  uint64_t zip64_stated = 0;
  uint64_t zip64_record = 0;
};

// Reads the ZIP64 end record the locator in front of the end record points
// at; it usually sits right before the locator.
bool ReadZip64End(const Bytes& bytes, EndRecord* end) {
  // Nothing in end changes until a ZIP64 record is found, so after a false return the caller still
  // has the 16- and 32-bit values.
  if (end->position < kZip64LocatorSize) return false;
  const uint64_t locator = end->position - kZip64LocatorSize;
  if (bytes.U32(locator) != kZip64LocatorSignature) return false;
  const uint64_t stated = bytes.U64(locator + 8);
  const uint32_t disks = bytes.U32(locator + 16);
  // The place right before the locator is tried first, because the stated offset is too small when
  // data was put in front of the archive. The stated offset is the second choice, for a record
  // that lies elsewhere.
  uint64_t record = locator >= kZip64EndSize ? locator - kZip64EndSize : 0;
  if (!bytes.Has(record, kZip64EndSize) ||
      bytes.U32(record) != kZip64EndSignature) {
    record = stated;
    if (!bytes.Has(record, kZip64EndSize) ||
        bytes.U32(record) != kZip64EndSignature)
      return false;
  }
  end->zip64 = true;
  end->zip64_stated = stated;
  end->zip64_record = record;
  end->disk = bytes.U32(record + 16);
  end->directory_disk = bytes.U32(record + 20);
  // The locator gives the number of disks, and disks count from 0: with 3 disks the last is number
  // 2. This steps in when the record itself says disk 0.
  if (disks > 1 && end->disk == 0) end->disk = disks - 1;
  end->entries_on_disk = bytes.U64(record + 24);
  end->entries = bytes.U64(record + 32);
  end->directory_size = bytes.U64(record + 40);
  end->directory_offset = bytes.U64(record + 48);
  end->directory_end = record;
  return true;
}

// The last end record whose central directory fits in front of it. An
// archive may carry data behind its end, so the search goes back further
// than the longest comment.
std::optional<EndRecord> FindEndRecord(const Bytes& bytes) {
  if (bytes.length() < kEndSize) return std::nullopt;
  constexpr uint64_t kSearchLimit = 64 * 1024 + kEndSize + (1 << 20);
  const uint64_t last = bytes.length() - kEndSize;
  const uint64_t first = last > kSearchLimit ? last - kSearchLimit : 0;
  // Runs from last down to first, both included. The comparison comes before the decrement, so the
  // unsigned position also works when first is 0.
  for (uint64_t position = last + 1; position-- > first;) {
    if (bytes.U32(position) != kEndSignature) continue;
    EndRecord end;
    end.position = position;
    end.disk = bytes.U16(position + 4);
    end.directory_disk = bytes.U16(position + 6);
    end.entries_on_disk = bytes.U16(position + 8);
    end.entries = bytes.U16(position + 10);
    end.directory_size = bytes.U32(position + 12);
    end.directory_offset = bytes.U32(position + 16);
    end.comment_length = bytes.U16(position + 20);
    end.directory_end = position;
    // A ZIP64 end record stands between the directory and this one when a
    // writer put it there, also when no value of this record needed it.
    const bool needs_zip64 = end.entries == 0xffff ||
                             end.directory_size == 0xffffffff ||
                             end.directory_offset == 0xffffffff;
    // All ones are placeholders for values in the ZIP64 record. When that record is not found,
    // this candidate cannot locate its directory and the search goes on further back.
    if (!ReadZip64End(bytes, &end) && needs_zip64) continue;
    // A later part of a multi-volume archive: its directory may start on
    // an earlier disk.
    if (end.disk != 0 || end.directory_disk != 0) return end;
    // Keeps the subtraction below from wrapping, here and again in Run, which relies on this test
    // for archives on a single disk.
    if (end.directory_size > end.directory_end) continue;
    const uint64_t start = end.directory_end - end.directory_size;
    // The signature bytes may also turn up in a comment or in member data. A real record has a
    // directory entry where its size points: 100 bytes ending at 500 must start with one at 400.
    // An archive without members has no entry to look for.
    if (end.entries > 0 &&
        (!bytes.Has(start, 4) || bytes.U32(start) != kCentralSignature))
      continue;
    return end;
  }
  return std::nullopt;
}

// The ZIP64 extra field replaces, in this order, the size, the compressed
// size and the offset that the fixed fields mark with all ones.
void ApplyZip64Extra(const Bytes& bytes, uint64_t extra, uint16_t extra_length,
                     bool size_marked, bool compressed_marked,
                     bool offset_marked, ZipMember* member) {
  uint64_t position = extra;
  const uint64_t end = extra + extra_length;
  while (position + 4 <= end) {
    const uint16_t id = bytes.U16(position);
    const uint16_t length = bytes.U16(position + 2);
    uint64_t field = position + 4;
    // A field that claims more than the extra area holds is cut at the area's end, so no value is
    // read from beyond it.
    const uint64_t field_end = std::min<uint64_t>(field + length, end);
    if (id == 0x0001) {
      auto take = [&](bool marked, uint64_t* value) {
        // Only marked values are present in the field, so an unmarked one takes no space: with
        // just the offset marked, the offset is in the first 8 bytes. A marked value that does not
        // fit keeps its all-ones placeholder.
        if (!marked || field + 8 > field_end) return;
        *value = bytes.U64(field);
        field += 8;
      };
      take(size_marked, &member->size);
      take(compressed_marked, &member->compressed_size);
      take(offset_marked, &member->local_offset);
      return;
    }
    position += 4 + static_cast<uint64_t>(length);
  }
}

// Asks for the presence of the field alone, whatever it holds, since CheckLocalHeader takes the
// width of the data descriptor's sizes from that.
bool HasZip64Extra(const Bytes& bytes, uint64_t extra, uint16_t extra_length) {
  uint64_t position = extra;
  const uint64_t end = extra + extra_length;
  while (position + 4 <= end) {
    if (bytes.U16(position) == 0x0001) return true;
    position += 4 + static_cast<uint64_t>(bytes.U16(position + 2));
  }
  return false;
}

// Serves for one Run, which moves result_ out to the caller. The bytes are held by reference and
// have to outlive the object; progress may be null.
class Checker {
 public:
  Checker(const Bytes& bytes, size_t max_members, qv::ReadProgress* progress)
      : bytes_(bytes), max_members_(max_members), progress_(progress) {}

  ZipStructure Run() {
    const std::optional<EndRecord> end = FindEndRecord(bytes_);
    if (!end) {
      ReportMissingEnd();
      return std::move(result_);
    }
    result_.found_end = true;
    end_ = *end;
    const uint64_t archive_end =
        end_.position + kEndSize + static_cast<uint64_t>(end_.comment_length);
    if (archive_end > bytes_.length()) {
      // Reported without stopping: the directory lies in front of the end record, so the members
      // can still be checked.
      Error("the archive comment runs past the end of the file (" +
            std::to_string(archive_end - bytes_.length()) +
            " bytes missing): the archive is cut short");
    } else {
      result_.trailing_bytes = bytes_.length() - archive_end;
    }
    // Disk numbers count from 0 in the record and from 1 in the messages. A directory cannot start
    // on a later disk than the one that holds its end.
    if (end_.directory_disk > end_.disk) {
      Error("the end record says the central directory starts on disk " +
            std::to_string(end_.directory_disk + 1) + ", after its own disk " +
            std::to_string(end_.disk + 1) + ": the end record is damaged");
      return std::move(result_);
    }
    // A later part holds the central directory from its first byte when the
    // directory started on an earlier disk: a local header there means the
    // disk numbers are damaged.
    const bool starts_with_member =
        bytes_.Has(0, 4) && bytes_.U32(0) == kLocalSignature;
    const char* damaged_disks = nullptr;
    // A nonzero disk number normally means that other parts are needed. Two observations speak
    // against it: a directory that is complete here with its members on the first disk, or a
    // member's local header at byte 0 of a part that should open with the rest of the directory.
    // Both tests must come before the multi-volume return below, or a single damaged field would
    // leave the members unchecked.
    if (end_.disk != 0 && WholeArchiveInThisFile()) {
      damaged_disks = "the whole archive is in this file";
    } else if (end_.disk != 0 && end_.directory_disk < end_.disk &&
               starts_with_member) {
      damaged_disks =
          "this file starts with a member where the directory should "
          "continue";
    }
    if (damaged_disks != nullptr) {
      Error("the end record names disk " + std::to_string(end_.disk + 1) +
            " of a multi-volume archive, but " + damaged_disks +
            ": the end record is damaged");
      return std::move(result_);
    }
    if (end_.disk != 0 || end_.directory_disk != 0) {
      result_.multi_volume_part = true;
      Note("part " + std::to_string(end_.disk + 1) +
           " of a multi-volume archive: its members need the other parts "
           "and are not checked");
      return std::move(result_);
    }
    if (end_.entries_on_disk != end_.entries) {
      Error("the end record counts " + std::to_string(end_.entries_on_disk) +
            " members on this disk but " + std::to_string(end_.entries) +
            " in all");
    }
    // Both disk numbers are 0 from here on, so FindEndRecord has made sure that the size fits in
    // front of directory_end.
    directory_start_ = end_.directory_end - end_.directory_size;
    // Data in front of the archive moves every offset the directory gives by
    // the same amount, unless the writer adjusted them.
    if (directory_start_ < end_.directory_offset) {
      Error("the central directory is said to start at byte " +
            std::to_string(end_.directory_offset) + " but starts at byte " +
            std::to_string(directory_start_));
      return std::move(result_);
    }
    // With 1000 bytes put in front, a directory stated at 5000 is found at 6000 and the shift is
    // 1000. If the writer adjusted its offsets, the shift is 0, and CheckMembers still finds the
    // leading data from the first member's place.
    shift_ = directory_start_ - end_.directory_offset;
    // The locator's offset moves by the same shift: 5200 stated and a shift of 1000 must meet a
    // record at 6200.
    if (end_.zip64 && end_.zip64_stated + shift_ != end_.zip64_record) {
      Error("the ZIP64 locator points at byte " +
            std::to_string(end_.zip64_stated + shift_) +
            ", but the ZIP64 end record is at byte " +
            std::to_string(end_.zip64_record) + ": the locator is damaged");
    }
    ReadCentralDirectory();
    CheckMembers();
    return std::move(result_);
  }

 private:
  void Add(Finding::Level level, std::string text) {
    result_.findings.push_back({level, std::move(text)});
  }
  void Error(std::string text) { Add(Finding::Level::kError, std::move(text)); }
  void Note(std::string text) { Add(Finding::Level::kNote, std::move(text)); }
  // A central entry that disagrees with its local header.
  void Mismatch(std::string text) {
    // Counts on past the limit, so that CheckMembers can say how many differences were left out.
    if (++mismatches_ <= kMaxMismatchLines) Error(std::move(text));
  }

  // A central directory that starts on this disk, parses to its end and
  // whose entries all start on the first disk: no other part is needed.
  bool WholeArchiveInThisFile() const {
    // The size has to be tested again here, because FindEndRecord returns records with nonzero
    // disk numbers before it compares the size.
    if (end_.directory_disk != 0 || end_.directory_size > end_.directory_end)
      return false;
    uint64_t position = end_.directory_end - end_.directory_size;
    while (position < end_.directory_end) {
      if (!bytes_.Has(position, kCentralSize) ||
          bytes_.U32(position) != kCentralSignature ||
          bytes_.U16(position + 34) != 0)
        return false;
      position += kCentralSize + bytes_.U16(position + 28) +
                  bytes_.U16(position + 30) + bytes_.U16(position + 32);
    }
    // Lengths that overshoot the directory's end mean that the entries do not fill it exactly, and
    // then it does not count as complete.
    return position == end_.directory_end;
  }

  void ReportMissingEnd() {
    if (bytes_.length() >= 4 && bytes_.U32(0) == kDescriptorSignature) {
      result_.multi_volume_part = true;
      Note(
          "first part of a split archive: its members need the other parts "
          "and are not checked");
      return;
    }
    Error(
        "the end of the central directory is missing: the archive is cut "
        "short or its end is damaged");
  }

  void ReadCentralDirectory() {
    uint64_t position = directory_start_;
    uint64_t count = 0;
    while (position < end_.directory_end) {
      if (!bytes_.Has(position, kCentralSize) ||
          bytes_.U32(position) != kCentralSignature) {
        Error("central directory entry " + std::to_string(count + 1) + " " +
              ByteText(position) + " does not parse");
        // The entries read so far stay in the list and are still checked; the comparison of the
        // counts is skipped, as the total is unknown.
        return;
      }
      const uint16_t name_length = bytes_.U16(position + 28);
      const uint16_t extra_length = bytes_.U16(position + 30);
      const uint16_t comment_length = bytes_.U16(position + 32);
      const uint64_t entry_end =
          position + kCentralSize + name_length + extra_length + comment_length;
      if (entry_end > end_.directory_end) {
        Error("central directory entry " + std::to_string(count + 1) + " " +
              ByteText(position) + " runs past the directory's end");
        return;
      }
      // The limit applies to the members kept. Entries behind it are still parsed and counted, so
      // the total below can be compared with the end record.
      if (result_.members.size() < max_members_) {
        ZipMember member;
        member.flags = bytes_.U16(position + 8);
        member.method = bytes_.U16(position + 10);
        member.crc = bytes_.U32(position + 16);
        member.compressed_size = bytes_.U32(position + 20);
        member.size = bytes_.U32(position + 24);
        member.local_offset = bytes_.U32(position + 42);
        member.name = bytes_.Text(position + kCentralSize, name_length);
        // The marks are taken from the fixed 32-bit fields before anything is replaced. The shift
        // must be added afterwards, because this call may replace the offset as a whole.
        ApplyZip64Extra(bytes_, position + kCentralSize + name_length,
                        extra_length, member.size == 0xffffffff,
                        member.compressed_size == 0xffffffff,
                        member.local_offset == 0xffffffff, &member);
        member.local_offset += shift_;
        result_.members.push_back(std::move(member));
      }
      ++count;
      position = entry_end;
    }
    if (count != end_.entries) {
      Error("the end record counts " + std::to_string(end_.entries) +
            " members but the central directory holds " +
            std::to_string(count));
    }
  }

  void CheckMembers() {
    // Starting at the directory, the minimum becomes the lowest local header among the members
    // kept; what lies below it is leading data.
    uint64_t first_local = directory_start_;
    for (const ZipMember& member : result_.members) {
      CheckLocalHeader(member);
      // An offset from a damaged entry may lie beyond the file, and such a place is not reported
      // as progress.
      if (progress_ != nullptr && member.local_offset < bytes_.length())
        progress_->Reached(static_cast<size_t>(member.local_offset));
      first_local = std::min(first_local, member.local_offset);
    }
    if (!result_.members.empty() && first_local > 0) {
      result_.leading_bytes = first_local;
      Note(std::to_string(first_local) +
           " bytes in front of the archive (a self-extracting program or "
           "other leading data)");
    }
    CheckOverlaps();
    // Has to follow CheckOverlaps, whose findings count against the same limit. With 25
    // differences, 20 have their own line and this one says 5 more.
    if (mismatches_ > kMaxMismatchLines) {
      Error(std::to_string(mismatches_ - kMaxMismatchLines) +
            " more differences between the central directory and the local "
            "headers");
    }
  }

  // Compares one member with its local header. Where the place of the data cannot be determined it
  // returns early, and the member then gets no extent and takes no part in the overlap check.
  void CheckLocalHeader(const ZipMember& member) {
    const std::string who = "member \"" + ShowName(member.name) + "\"";
    const uint64_t local = member.local_offset;
    if (!bytes_.Has(local, kLocalSize) ||
        bytes_.U32(local) != kLocalSignature) {
      Mismatch(who + ": no local header " + ByteText(local) +
               " where the central directory points");
      return;
    }
    const uint16_t flags = bytes_.U16(local + 6);
    const uint16_t method = bytes_.U16(local + 8);
    const uint16_t name_length = bytes_.U16(local + 26);
    const uint16_t extra_length = bytes_.U16(local + 28);
    const uint64_t data_start = local + kLocalSize + name_length + extra_length;
    // The name and the extra field are read below without further checks, so both must lie within
    // the file.
    if (!bytes_.Has(local + kLocalSize, name_length + extra_length)) {
      Mismatch(who + ": the local header " + ByteText(local) +
               " runs past the end of the file");
      return;
    }
    if (bytes_.Text(local + kLocalSize, name_length) != member.name) {
      Mismatch(who + ": the local header " + ByteText(local) + " names it \"" +
               ShowName(bytes_.Text(local + kLocalSize, name_length)) + "\"");
    }
    if (method != member.method) {
      Mismatch(who + ": compression method " + std::to_string(method) +
               " in the local header, " + std::to_string(member.method) +
               " in the central directory");
    }
    // A difference in encryption gets its own words and is not reported a second time as a
    // difference in flags. In the other branch, 0x0808 and 0x0800 agree, because bit 3 is masked
    // out on both sides.
    if ((flags & 1) != (member.flags & 1)) {
      Mismatch(who +
               ": the local header and the central directory disagree "
               "on whether it is encrypted");
    } else if ((flags & ~kDataDescriptorFlag) !=
               (member.flags & ~kDataDescriptorFlag)) {
      // The data descriptor's flag is left out: some writers set it in
      // one of the two only.
      Mismatch(who + ": general purpose flags " + Hex16(flags) +
               " in the local header, " + Hex16(member.flags) +
               " in the central directory");
    }
    // Holds what the local side says about the CRC and the sizes. No offset is passed as marked
    // below, since a local header has none.
    ZipMember stated;
    stated.crc = bytes_.U32(local + 14);
    stated.compressed_size = bytes_.U32(local + 18);
    stated.size = bytes_.U32(local + 22);
    ApplyZip64Extra(bytes_, local + kLocalSize + name_length, extra_length,
                    stated.size == 0xffffffff,
                    stated.compressed_size == 0xffffffff, false, &stated);
    // The length comes from the central directory, because a local header with a data descriptor
    // may leave its sizes at zero.
    uint64_t data_end = data_start + member.compressed_size;
    // The second comparison catches a sum that wrapped: a ZIP64 size near 2^64 would otherwise
    // seem to end before the directory.
    if (data_end > directory_start_ || data_end < data_start) {
      Mismatch(who + ": its " + std::to_string(member.compressed_size) +
               " bytes of data " + ByteText(data_start) +
               " run into the central directory " + ByteText(directory_start_));
      return;
    }
    // The flag of the local header decides here, whatever the central entry says. The descriptor's
    // values then replace those read from the header.
    if ((flags & kDataDescriptorFlag) != 0) {
      // The values follow the data, in a descriptor with or without its
      // signature, and with 8-byte sizes in a ZIP64 archive.
      uint64_t descriptor = data_end;
      if (bytes_.Has(descriptor, 4) &&
          bytes_.U32(descriptor) == kDescriptorSignature)
        descriptor += 4;
      // The short form is the CRC and two 4-byte sizes, 12 bytes; the wide one has two 8-byte
      // sizes and takes 20. The signature, if present, has been skipped already.
      if (!bytes_.Has(descriptor, 12)) {
        Mismatch(who + ": its data descriptor " + ByteText(descriptor) +
                 " is missing");
        return;
      }
      stated.crc = bytes_.U32(descriptor);
      // The sizes take 8 bytes each when the local header has a ZIP64
      // field.
      const bool wide =
          HasZip64Extra(bytes_, local + kLocalSize + name_length, extra_length);
      if (wide && !bytes_.Has(descriptor, 20)) {
        Mismatch(who + ": its data descriptor " + ByteText(descriptor) +
                 " is cut short");
        return;
      }
      if (wide) {
        stated.compressed_size = bytes_.U64(descriptor + 4);
        stated.size = bytes_.U64(descriptor + 12);
        data_end = descriptor + 20;
      } else if (bytes_.Has(descriptor, 20) &&
                 bytes_.U64(descriptor + 4) == member.compressed_size &&
                 bytes_.U64(descriptor + 12) == member.size &&
                 (bytes_.U32(descriptor + 4) != member.compressed_size ||
                  bytes_.U32(descriptor + 8) != member.size)) {
        // Some writers (3MF libraries among them) give the descriptor
        // 8-byte sizes without a ZIP64 field in the local header; readers
        // take them, and the values agree with the central directory.
        stated.compressed_size = member.compressed_size;
        stated.size = member.size;
        data_end = descriptor + 20;
      } else {
        stated.compressed_size = bytes_.U32(descriptor + 4);
        stated.size = bytes_.U32(descriptor + 8);
        data_end = descriptor + 12;
      }
    }
    // By now stated holds the local header's values or, with the flag set, those of the
    // descriptor.
    if (stated.crc != member.crc) {
      Mismatch(who + ": CRC " + Hex(stated.crc) + " in the local header, " +
               Hex(member.crc) + " in the central directory");
    }
    if (stated.compressed_size != member.compressed_size ||
        stated.size != member.size) {
      Mismatch(who + ": " + std::to_string(stated.compressed_size) + " → " +
               std::to_string(stated.size) + " bytes in the local header, " +
               std::to_string(member.compressed_size) + " → " +
               std::to_string(member.size) + " in the central directory");
    }
    // The extent reaches from the local header to the end of the data or descriptor. It points
    // into result_.members, so that vector must not grow or move until CheckOverlaps is done.
    extents_.push_back({local, data_end, &member});
  }

  // Members whose data overlaps another's: no writer does that, a bomb that
  // reuses one compressed stream for many members does.
  void CheckOverlaps() {
    std::sort(
        extents_.begin(), extents_.end(),
        [](const Extent& a, const Extent& b) { return a.start < b.start; });
    // Comparing neighbours is enough to notice an overlap: if a later extent starts inside an
    // earlier one, so does the one right behind the earlier. Extents that only touch, one ending
    // at 500 and the next starting there, pass. Two entries that share a local header have the
    // same start and are reported.
    for (size_t i = 1; i < extents_.size(); ++i) {
      if (extents_[i].start < extents_[i - 1].end) {
        Mismatch("members \"" + ShowName(extents_[i - 1].member->name) +
                 "\" and \"" + ShowName(extents_[i].member->name) +
                 "\" overlap " + ByteText(extents_[i].start));
      }
    }
  }

  struct Extent {
    uint64_t start;
    uint64_t end;
    const ZipMember* member;
  };

  const Bytes& bytes_;
  const size_t max_members_;
  qv::ReadProgress* const progress_;
  ZipStructure result_;
  EndRecord end_;
  uint64_t directory_start_ = 0;
  uint64_t shift_ = 0;
  size_t mismatches_ = 0;
  std::vector<Extent> extents_;
};

}  // namespace

ZipStructure CheckZipStructure(const uint8_t* data, size_t length,
                               size_t max_members, qv::ReadProgress* progress) {
  // Lives until Run has returned, which Checker needs for its reference.
  const Bytes bytes(data, length);
  return Checker(bytes, max_members, progress).Run();
}

// Gives eight lower-case digits with leading zeros, so 0x1a2b becomes "00001a2b", in the same form
// as the findings above.
std::string CrcText(uint32_t crc) { return Hex(crc); }

bool LooksLikeZip(const uint8_t* data, size_t length) {
  if (length < 4) return false;
  const Bytes bytes(data, length);
  const uint32_t signature = bytes.U32(0);
  // An archive without members starts with its end record, and the first part of a split one with
  // the descriptor's signature. Data in front of an archive makes this false.
  return signature == kLocalSignature || signature == kEndSignature ||
         signature == kDescriptorSignature;
}

// Tells whether the data ends with the end record of a multi-volume part. The record and its
// comment must reach exactly to the last byte, unlike in FindEndRecord, which allows data behind
// them.
bool EndsLikeZipPart(const uint8_t* data, size_t length) {
  if (length < kEndSize) return false;
  const Bytes bytes(data, length);
  const uint64_t last = length - kEndSize;
  // The comment's length is a 16-bit field, so the record starts at most 0xffff bytes before the
  // last place it could have.
  const uint64_t first = last > 0xffff ? last - 0xffff : 0;
  for (uint64_t position = last + 1; position-- > first;) {
    if (bytes.U32(position) != kEndSignature) continue;
    if (position + kEndSize + bytes.U16(position + 20) != length) continue;
    // The first record from the back that fits decides; a disk number other than 0 in either field
    // means that another part exists.
    return bytes.U16(position + 4) != 0 || bytes.U16(position + 6) != 0;
  }
  return false;
}

}  // namespace archive_check
