/*
 * Turns the members that a module reports while it reads an archive into test results, with one
 * MemberWalk for each level of nesting. The constructor fills a record with a size limit, a static
 * callback and a pointer to the walk itself, so the walk must stay in place while the record is in
 * use. Each reported member reaches Take, which either notes why it is not tested or passes its
 * bytes to the test. The test also gets the record of an inner walk, through which an archive
 * inside the member can report its own members with less depth and memory left.
 */
#include "archive_members.h"

#include <utility>

namespace quorvel_cli {
namespace {

constexpr uint32_t kNormalFileAttribute = 0x80;
// Seconds from 1601-01-01, where FILETIME counts from, to 1970-01-01.
constexpr int64_t kFiletimeEpochOffset = 11644473600;

// A compressed file's one member has no name of its own: it is the file's
// name without the compression's extension.
std::string StreamMemberName(const std::string& archive_name) {
  const size_t slash = archive_name.find_last_of('/');
  std::string base = slash == std::string::npos
                         ? archive_name
                         : archive_name.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  // A dot in first place is kept, so ".gz" does not become an empty name.
  if (dot != std::string::npos && dot > 0) base.erase(dot);
  return base;
}

std::string Walker(const QV_MEMBER& member) {
  return member.walker != nullptr && *member.walker != '\0'
             ? member.walker
             : "its archive's check";
}

}  // namespace

MemberWalk::MemberWalk(const MemberOptions& options, const MemberTester& test,
                       std::string archive_name, int level,
                       uint64_t memory_budget,
                       std::vector<MemberResult>* results)
    : options_(options),
      test_(test),
      archive_name_(std::move(archive_name)),
      level_(level),
      memory_budget_(memory_budget),
      results_(results) {
  // The record carries its own size, so the side that receives it can tell which layout it was
  // given.
  record_.struct_size = sizeof record_;
  // Below the depth no member is tested, so none is held.
  record_.max_member_size = level_ > options_.depth ? 0 : memory_budget_;
  record_.visitor = &MemberWalk::Visit;
  record_.context = this;
}

int MemberWalk::Visit(void* context, const QV_MEMBER* member) {
  static_cast<MemberWalk*>(context)->Take(*member);
  return 1;
}

void MemberWalk::Take(const QV_MEMBER& member) {
  // This state stands for the rest of the archive and not for one member, so it is handled before
  // the count goes up. After three members the message says "after the first 3".
  if (member.state == QV_MEMBER_NOT_READ) {
    Untested(archive_name_ + "/", Outcome::kFailed,
             archive_name_ + ": the members after the first " +
                 std::to_string(members_seen_) + " are not tested (" +
                 member.reason + ")");
    return;
  }
  // Counted before the checks below, so members that are refused for depth or size are included.
  ++members_seen_;
  const std::string name =
      archive_name_ + "/" +
      (member.whole_stream != 0 ? StreamMemberName(archive_name_)
                                : std::string(member.name));
  // With a depth of 1, level 1 is tested and level 2 ends here. The inner walk is still created at
  // the last level so that deeper members are reported as failed instead of being passed over in
  // silence.
  if (level_ > options_.depth) {
    Untested(name, Outcome::kFailed,
             name + ": deeper than --archive-depth " +
                 std::to_string(options_.depth) +
                 ", not tested on its own; only " + Walker(member) +
                 " read it");
    return;
  }
  // A module that holds more than it was allowed is not believed.
  const int32_t state =
      member.state == QV_MEMBER_INTACT && member.size > memory_budget_
          ? QV_MEMBER_TOO_LARGE
          : member.state;
  switch (state) {
    case QV_MEMBER_INTACT:
      break;
    case QV_MEMBER_TOO_LARGE:
      Untested(name, Outcome::kFailed,
               name + ": " + std::to_string(member.size) +
                   " bytes or more, more than --max-member-size allows (" +
                   std::to_string(memory_budget_) +
                   " bytes here); checked by " + Walker(member) +
                   " only, not tested on its own");
      return;
    default:
      Untested(name, Outcome::kUnreadable,
               name + ": not tested, " + member.reason + " (see " +
                   archive_name_ + ")");
      return;
  }
  std::vector<MemberResult> nested;
  // The member's bytes stay in memory while its own members are read, so they are taken off the
  // budget: 100 bytes allowed and a member of 30 leave 70. The subtraction cannot wrap, because a
  // larger member was turned away above.
  const MemberWalk inner(options_, test_, name, level_ + 1,
                         memory_budget_ - member.size, &nested);
  // The inner members arrive while test_ runs, before this member's result exists. They are
  // gathered in nested and added afterwards, which puts a member ahead of its contents.
  results_->push_back(
      {name,
       test_(name, member.data, static_cast<size_t>(member.size),
             MemberFileInfo(member.size, member.modified), inner.record())});
  for (MemberResult& result : nested) results_->push_back(std::move(result));
}

// The reason is stored both as the message and as a line of the result.
void MemberWalk::Untested(const std::string& name, Outcome outcome,
                          const std::string& why) {
  FileResult result;
  result.outcome = outcome;
  result.message = why;
  result.lines.push_back({QV_FORMAT_FILE_MESSAGE, why});
  results_->push_back({name, std::move(result)});
}

_TO_FILE_INFORMATION MemberFileInfo(uint64_t size, int64_t modified) {
  _TO_FILE_INFORMATION info{};
  info.dwFileAttributes = kNormalFileAttribute;
  info.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
  info.nFileSizeLow = static_cast<uint32_t>(size);
  // A time of zero or below counts as unknown and leaves all three file times at zero.
  if (modified > 0) {
    // FILETIME counts steps of 100 nanoseconds, ten million to a second. A modified time of 1
    // becomes 11644473601 seconds, or 116444736010000000 steps, which needs both 32-bit halves.
    const uint64_t ticks =
        static_cast<uint64_t>(modified + kFiletimeEpochOffset) * 10000000u;
    FILETIME time;
    time.dwLowDateTime = static_cast<uint32_t>(ticks);
    time.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
    info.ftCreationTime = time;
    info.ftLastAccessTime = time;
    info.ftLastWriteTime = time;
  }
  return info;
}

}  // namespace quorvel_cli
