// A build without ArchiveCheck's checks: --into-archives says so once per
// archive instead of reading its members.
#include "archive_members.h"

namespace quorvel_cli {

std::vector<MemberResult> TestArchiveMembers(const std::string& archive_name,
                                             const unsigned char*, size_t,
                                             const MemberOptions&,
                                             const MemberTester&) {
  FileResult result;
  result.outcome = Outcome::kFailed;
  result.message =
      "this quorvel was built without ArchiveCheck and cannot "
      "read the members of " +
      archive_name;
  return {{archive_name + "/", std::move(result)}};
}

}  // namespace quorvel_cli
