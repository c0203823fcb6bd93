// --into-archives: the members of an archive that ArchiveCheck reads, each
// tested by the checker's modules as a file of its own named
// ARCHIVE/MEMBER, with an information record made from the member's header.
// Archives among the members are opened in turn, to a depth. One member is
// held in memory at a time (and the members of the archives it is nested
// in).
#ifndef QUORVEL_TOOLS_QUORVEL_ARCHIVE_MEMBERS_H_
#define QUORVEL_TOOLS_QUORVEL_ARCHIVE_MEMBERS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "outcome.h"
#include "quorvel.h"

namespace quorvel_cli {

struct MemberOptions {
  // Levels of archives opened: 1 tests the members of the archive named,
  // 2 also those of the archives among them, and so on.
  int depth = 3;
  // Larger members are left to ArchiveCheck, which reads them block by
  // block: a note says so.
  uint64_t max_member_size = uint64_t{2} << 30;
  // Names that ArchiveCheck tests: the archives whose members are opened.
  std::vector<std::string> archive_patterns;
};

// Tests the bytes of one member as the file name.
using MemberTester =
    std::function<FileResult(const std::string& name, const unsigned char* data,
                             size_t length, const _TO_FILE_INFORMATION& info)>;

// The members of the archive in data, named archive_name, tested by test;
// nested archives' members follow their archive's entry.
std::vector<MemberResult> TestArchiveMembers(const std::string& archive_name,
                                             const unsigned char* data,
                                             size_t length,
                                             const MemberOptions& options,
                                             const MemberTester& test);

// The same for the archive file at path, mapped into memory while its
// members are read; nothing when it cannot be mapped (its own test has
// said why).
std::vector<MemberResult> TestArchiveFileMembers(const std::string& path,
                                                 const MemberOptions& options,
                                                 const MemberTester& test);

// The patterns of modules named ArchiveCheck in the checker's
// "config.module-patterns" value (lines of NAME, a tab and a pattern).
std::vector<std::string> ArchivePatterns(const std::string& module_patterns);

// Whether name matches one of the patterns: * any characters, ? one, letter
// case ignored, the whole name, as the checker matches them.
bool MatchesAnyPattern(const std::string& name,
                       const std::vector<std::string>& patterns);

// The record of a member: its size, and its modification time when the
// header has one (seconds since 1970; 0 for none).
_TO_FILE_INFORMATION MemberFileInfo(uint64_t size, int64_t modified);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_ARCHIVE_MEMBERS_H_
