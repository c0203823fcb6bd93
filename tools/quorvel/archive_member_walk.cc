// The members of an archive read with ArchiveCheck's checks, for
// --into-archives.
#include "archive_check.h"
#include "archive_members.h"

namespace quorvel_cli {
namespace {

// Gives "song.mp3" for "/m/song.mp3.gz". A name without a dot, or with its one dot in front, such
// as ".gz", is kept whole so that the result does not become empty.
std::string StreamMemberName(const std::string& archive_name) {
  const size_t slash = archive_name.find_last_of('/');
  std::string base = slash == std::string::npos
                         ? archive_name
                         : archive_name.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base.erase(dot);
  return base;
}

// Walks depth first: Open has the archive's members handed to Visit, and Visit may call Open again
// on a member's bytes, one level deeper. The options, the test and the result list are borrowed,
// so they must outlive the walk.
class MemberWalk {
 public:
  MemberWalk(const MemberOptions& options, const MemberTester& test,
             std::vector<MemberResult>* results)
      : options_(options), test_(test), results_(results) {}

  void Open(const std::string& archive_name, const unsigned char* data,
            size_t length, int level) {
    archive_check::VisitOptions visit;
    visit.max_member_size = options_.max_member_size;
    visit.visitor = [&](const archive_check::MemberInfo& member,
                        const uint8_t* bytes, size_t size) {
      Visit(archive_name, member, bytes, size, level);
      return true;
    };
    // The archive's own findings are ArchiveCheck's to report.
    archive_check::CheckArchive(data, length, archive_check::Settings(), visit);
  }

 private:
  void Visit(const std::string& archive_name,
             const archive_check::MemberInfo& member, const uint8_t* bytes,
             size_t size, int level) {
    // A compressed file's one member has no name of its own: it is the
    // file's name without the compression's extension.
    const std::string member_name =
        member.whole_stream ? StreamMemberName(archive_name) : member.name;
    const std::string name = archive_name + "/" + member_name;
    // Null bytes mark a member above the size limit. It still gets an entry with a note, so that
    // it does not vanish from the report.
    if (bytes == nullptr) {
      FileResult note;
      note.lines.push_back(
          {QV_FORMAT_FILE_MESSAGE,
           name + ": " + std::to_string(size) +
               " bytes, more than --max-member-size; only its archive's "
               "check read it"});
      results_->push_back({name, std::move(note)});
      return;
    }
    // The member's own result goes in before it is opened, which places it ahead of the members
    // inside it.
    results_->push_back({name, test_(name, bytes, size,
                                     MemberFileInfo(size, member.modified))});
    // The outer archive's members are at level 1, so a depth of 1 opens none of them and a depth
    // of 2 opens archives directly inside it. The pattern is matched against the member's name
    // without the outer archive's path.
    if (level < options_.depth &&
        MatchesAnyPattern(member_name, options_.archive_patterns))
      Open(name, bytes, size, level + 1);
  }

  const MemberOptions& options_;
  const MemberTester& test_;
  std::vector<MemberResult>* results_;
};

}  // namespace

std::vector<MemberResult> TestArchiveMembers(const std::string& archive_name,
                                             const unsigned char* data,
                                             size_t length,
                                             const MemberOptions& options,
                                             const MemberTester& test) {
  std::vector<MemberResult> results;
  // A depth of 0 gives an empty list without reading the archive.
  if (options.depth >= 1)
    MemberWalk(options, test, &results).Open(archive_name, data, length, 1);
  return results;
}

}  // namespace quorvel_cli
