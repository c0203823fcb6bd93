// The list of files to check, in the order they are reported: the named
// files as given, the files under a named directory by name, recursively.
#ifndef QUORVEL_TOOLS_QUORVEL_INPUTS_H_
#define QUORVEL_TOOLS_QUORVEL_INPUTS_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "outcome.h"
#include "platform/host.h"
#include "select/selection.h"

namespace quorvel_cli {

struct WorkItem {
  std::string path;
  // Set when the item's outcome is known before any check: the message to
  // report for it, with that outcome.
  std::string problem;
  // Where the part of the path below the named folder it was found in
  // begins; 0 for a path named on its own.
  size_t relative_start = 0;
  uint64_t size = 0;  // as found, for the order of the checks
  Outcome settled = Outcome::kUnreadable;  // with a problem
  // Named by the user and not there (problem says so): the run's exit
  // status is 2, as grep's.
  bool missing = false;
};

// Whether an item is in the share of the files this run takes (--shard),
// by its path alone (it is called before the file is looked at).
using ShareFilter = std::function<bool(const WorkItem& item)>;

class InputCollector {
 public:
  // A folder's files are chosen by the filter (see Selection); a symbolic
  // link met in a folder and not followed is listed as not followed, and a
  // broken one as unreadable.
  explicit InputCollector(bool follow_symlinks, const PathFilter& filter = {})
      : follow_symlinks_(follow_symlinks), selection_(filter) {}

  // "" when the filter's patterns are all patterns; else what is wrong.
  const std::string& FilterProblem() const { return selection_.Problem(); }
  // What to say once the run is over (Selection::Notes).
  std::vector<std::string> SelectionNotes() const { return selection_.Notes(); }

  // Takes only the items of a share: the others keep their place in the
  // whole list (Positions) but are not kept, and a file of another share
  // that the directory read says is a regular file is never stat'd, so that
  // each of many shards touches its own files only.
  void TakeShare(ShareFilter in_share) { in_share_ = std::move(in_share); }

  // A file or directory named by the user, taken whatever the patterns
  // say. A symbolic link named here is always followed; a name that does
  // not exist is kept as missing, so that the report names it. A path
  // reached again (named twice, or named and found in a named folder) is
  // taken once, where it was first reached; a link to a file is another
  // path.
  void AddNamed(const std::string& path);
  // Every name of a list, separated by the separator (empty names skipped).
  void AddList(std::istream& list, char separator);

  std::vector<WorkItem> Take() { return std::move(items_); }
  // With TakeShare: each item's place in the whole list.
  std::vector<uint64_t> Positions() { return std::move(positions_); }

 private:
  using DirectoryId = std::pair<uint64_t, uint64_t>;
  // The ignore files of the folders above the named one just started.
  void AddOuterIgnoreFiles();
  // below is the path of the folder below the named one, "" for that one.
  void AddDirectory(const std::string& path, const std::string& below,
                    DirectoryId id);
  // A symbolic link met in a folder; false when it is to be walked or
  // checked as what it points at (*facts then says what that is).
  bool AddLink(const std::string& path, const std::string& below, size_t start,
               host::FileFacts* facts);
  // Keeps the item when it is of the share, counts its place either way.
  void Add(WorkItem item);
  // Whether a path is reached for the first time (by its absolute,
  // normal form, so that "a/../b" and "./b" are "b"); notes it. By the path
  // alone, so that every shard decides alike without looking at the file.
  bool FirstReach(const std::string& path);

  const bool follow_symlinks_;
  Selection selection_;
  std::vector<WorkItem> items_;
  ShareFilter in_share_;
  std::vector<uint64_t> positions_;
  uint64_t listed_ = 0;  // the items of the whole list so far
  // The directories being walked, from the named one down: a link back to
  // one of them would never end.
  std::set<DirectoryId> walking_;
  // The paths reached so far, in normal form, and the folder that relative
  // ones are taken from (looked up once).
  std::unordered_set<std::string> reached_;
  std::filesystem::path working_folder_;
};

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_INPUTS_H_
