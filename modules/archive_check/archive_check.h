// The checks of ArchiveCheck, free of the checker's interfaces so that tests
// and fuzzing can run them on a buffer directly. libarchive reads every
// member to its end from memory, which verifies the checksums the formats
// carry; our own checks add the ZIP directories, the 7z and ISO 9660 extents
// and data behind the archive. Nothing is ever written to disk.
#ifndef QUORVEL_MODULES_ARCHIVE_CHECK_ARCHIVE_CHECK_H_
#define QUORVEL_MODULES_ARCHIVE_CHECK_ARCHIVE_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "findings.h"

namespace archive_check {

struct Settings {
  // Decompressed bytes one archive may give, every member and the holes of
  // sparse members counted; more is an error (a bomb). Valid data of any
  // ratio passes below it: gzip reaches 1032:1 on zeros, xz far more. Data
  // is read block by block, so the limit costs time, not memory. 0 for no
  // limit.
  uint64_t max_output_bytes = uint64_t{64} << 30;
  // Decompressed bytes allowed per byte of archive; 0 for no limit.
  uint64_t max_expansion = 0;
  // Members read; the rest of a larger archive is not checked (a warning).
  // Memory does not grow with the count: only a bounded number of names is
  // kept.
  uint64_t max_members = 10000000;
  // Seconds one archive may take; a longer check stops with a warning.
  double time_budget_seconds = 600;
};

// One member as its header describes it. size is -1 when the header does not
// say (a compressed stream read as one member).
struct MemberInfo {
  std::string name;
  int64_t size = -1;
  int64_t modified = 0;  // seconds since 1970, 0 when unknown
  bool is_file = true;
  // The one member of a compressed file that holds no archive; its name is
  // not in the file.
  bool whole_stream = false;
  // Read to its end but larger than VisitOptions::max_member_size: handed
  // over without its bytes.
  bool too_large = false;
  // Why its data could not be read ("" when it was): damaged, encrypted,
  // a method the reader does not support. Handed over without its bytes.
  std::string unreadable;
};

// Called for every member of regular data, in archive order: with its bytes
// (valid during the call; null when there are none) when they were read in
// full and intact, else with null data and the reason in the member's
// record; the host tests them with its other modules. Returning false stops
// the check early. Without a visitor the data is read and dropped block by
// block, so the member is never held in memory.
using MemberVisitor = std::function<bool(const MemberInfo& member,
                                         const uint8_t* data, size_t length)>;

struct VisitOptions {
  MemberVisitor visitor;
  // Members larger than this are read block by block and not handed to the
  // visitor; the visitor gets them with null data instead.
  uint64_t max_member_size = uint64_t{2} << 30;
  // Which members the visitor needs the bytes of; the others come with
  // null data, read block by block. Null: every member's.
  std::function<bool(const MemberInfo& member)> wants_bytes;
};

struct CheckResult {
  // "ZIP", "7z", "tar", "cpio", "ISO 9660"; with the compression behind a
  // comma ("tar, gzip"); a compressed stream alone is named by its
  // compression ("gzip").
  std::string format;
  uint64_t members = 0;
  // Decompressed bytes of all members read.
  uint64_t total_size = 0;
  // Every member was read, to the archive's end.
  bool complete = false;
  Findings findings;
};

CheckResult CheckArchive(const uint8_t* data, size_t length,
                         const Settings& settings,
                         const VisitOptions& visit = {});

// Format, member count and total size from the headers alone, without
// reading the members' data. False when the data is no archive that
// libarchive reads.
bool IdentifyArchive(const uint8_t* data, size_t length, CheckResult* result);

}  // namespace archive_check

#endif  // QUORVEL_MODULES_ARCHIVE_CHECK_ARCHIVE_CHECK_H_
