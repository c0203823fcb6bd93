// The structure of a ZIP file checked on its bytes alone: the end of the
// central directory, every central entry against its local header (name,
// method, flags, CRC, sizes, offset), the member count, members that run
// past their neighbours, and data in front of or behind the archive.
// libarchive's reader takes the members in order and never compares the two
// directories, so this check is the one that sees a central directory that
// lies.
#ifndef QUORVEL_MODULES_ARCHIVE_CHECK_ZIP_STRUCTURE_H_
#define QUORVEL_MODULES_ARCHIVE_CHECK_ZIP_STRUCTURE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/page_release.h"
#include "findings.h"

namespace archive_check {

struct ZipMember {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  // Where the local header starts in the file (data in front included).
  uint64_t local_offset = 0;
  bool encrypted() const { return (flags & 1) != 0; }
};

struct ZipStructure {
  // The end-of-central-directory record was found and points at a central
  // directory.
  bool found_end = false;
  // One part of a split or spanned archive: its members cannot be read
  // without the other parts.
  bool multi_volume_part = false;
  // Bytes in front of the first member (a self-extracting program) and
  // behind the end record (its comment included).
  uint64_t leading_bytes = 0;
  uint64_t trailing_bytes = 0;
  std::vector<ZipMember> members;
  Findings findings;
};

// Checks at most max_members central entries; the rest are counted only.
// progress, when given, hears of every local header read.
ZipStructure CheckZipStructure(const uint8_t* data, size_t length,
                               size_t max_members,
                               qv::ReadProgress* progress = nullptr);

// A CRC-32 as the reports show it: eight hex digits.
std::string CrcText(uint32_t crc);

// True when the data starts like a ZIP file (a local header, an empty
// archive's end record or a split archive's marker).
bool LooksLikeZip(const uint8_t* data, size_t length);

// True when the data ends like a part of a multi-volume ZIP that is not the
// first: an end record at the very end (its comment included) that names a
// disk other than the first. The last part of a spanned archive starts
// wherever the previous part left off.
bool EndsLikeZipPart(const uint8_t* data, size_t length);

}  // namespace archive_check

#endif  // QUORVEL_MODULES_ARCHIVE_CHECK_ZIP_STRUCTURE_H_
