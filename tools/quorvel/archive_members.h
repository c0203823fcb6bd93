// --into-archives: the members of an archive, handed over by the module that
// reads it during the archive's own test (the library's member walk), each
// tested by the checker's modules as a file of its own named ARCHIVE/MEMBER,
// with an information record made from the member's header. Archives among
// the members are walked in turn, to a depth. The program keeps the naming
// and the depth; which module reads archives is the configuration's matter.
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

// The default of --max-member-size. Each job holds at most this many bytes
// of members at a time, the members of every nesting level together, so a
// run of N jobs holds at most N times this.
constexpr uint64_t kDefaultMaxMemberSize = uint64_t{256} << 20;

struct MemberOptions {
  // Levels of archives walked: 1 tests the members of the archive named,
  // 2 also those of the archives among them, and so on. Members deeper down
  // get a line saying that they were not tested.
  int depth = 3;
  // Bytes of members held in memory at a time, nested ones included; a
  // larger member is left to the module that reads its archive, with a line
  // saying so.
  uint64_t max_member_size = kDefaultMaxMemberSize;
};

// Tests the bytes of one member as the file name, with walk (null for none)
// set on the checker for the members of the member.
using MemberTester = std::function<FileResult(
    const std::string& name, const unsigned char* data, size_t length,
    const _TO_FILE_INFORMATION& info, const QV_MEMBER_WALK* walk)>;

// The walk of one archive's members, for QVSetMemberWalk: each member it is
// handed becomes a result, in archive order, nested members after their
// archive.
class MemberWalk {
 public:
  // The members of the archive named archive_name, an archive of the level
  // given (1: a file of the run), within memory_budget bytes of members.
  MemberWalk(const MemberOptions& options, const MemberTester& test,
             std::string archive_name, int level, uint64_t memory_budget,
             std::vector<MemberResult>* results);
  MemberWalk(const MemberWalk&) = delete;
  MemberWalk& operator=(const MemberWalk&) = delete;

  const QV_MEMBER_WALK* record() const { return &record_; }

 private:
  static int Visit(void* context, const QV_MEMBER* member);
  void Take(const QV_MEMBER& member);
  // A member that is not tested, with the reason.
  void Untested(const std::string& name, Outcome outcome,
                const std::string& why);

  const MemberOptions& options_;
  const MemberTester& test_;
  const std::string archive_name_;
  const int level_;
  const uint64_t memory_budget_;
  std::vector<MemberResult>* results_;
  uint64_t members_seen_ = 0;
  QV_MEMBER_WALK record_{};
};

// The record of a member: its size, and its modification time when the
// header has one (seconds since 1970; 0 for none).
_TO_FILE_INFORMATION MemberFileInfo(uint64_t size, int64_t modified);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_ARCHIVE_MEMBERS_H_
