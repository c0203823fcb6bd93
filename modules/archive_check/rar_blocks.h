// The block structure of RAR 4 and RAR 5 archives, read on their bytes
// alone: where the archive ends, whether it is one volume of several, and
// the CRC-32 of every stored member's data.
// libarchive reads the members and verifies their checksums; it stops at
// the end-of-archive block without telling where that block ends.
#ifndef QUORVEL_MODULES_ARCHIVE_CHECK_RAR_BLOCKS_H_
#define QUORVEL_MODULES_ARCHIVE_CHECK_RAR_BLOCKS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace archive_check {

// A stored (uncompressed) member whose CRC-32 does not match its data.
// libarchive hands such data out without checking it.
struct RarStoredMismatch {
  std::string name;
  uint32_t stated = 0;
  uint32_t computed = 0;
};

struct RarLayout {
  // The archive starts with a RAR 4 or RAR 5 signature and its blocks
  // could be followed.
  bool read = false;
  // Where the end-of-archive block ends, or the last whole block when there
  // is none (old writers leave it out).
  uint64_t end = 0;
  // The main header says the archive is one volume of a multi-volume set.
  bool volume = false;
  // A block runs past the end of the file: the archive is cut short there.
  bool cut = false;
  // Stored members, whole in this file and not encrypted, whose CRC-32
  // over their data differs from their header's.
  std::vector<RarStoredMismatch> stored_mismatches;
};

RarLayout ReadRarLayout(const uint8_t* data, size_t length);

}  // namespace archive_check

#endif  // QUORVEL_MODULES_ARCHIVE_CHECK_RAR_BLOCKS_H_
