// The list of files to check, in the order they are reported: the named
// files as given, the files under a named directory by name, recursively.
#ifndef QUORVEL_TOOLS_QUORVEL_INPUTS_H_
#define QUORVEL_TOOLS_QUORVEL_INPUTS_H_

#include <sys/types.h>

#include <cstdint>
#include <istream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvel_cli {

struct WorkItem {
  std::string path;
  // Set when the item is known to be unreadable before any check: the
  // message to report for it.
  std::string problem;
  // Where the part of the path below the named folder it was found in
  // begins; 0 for a path named on its own.
  size_t relative_start = 0;
  uint64_t size = 0;  // as found, for the order of the checks
};

class InputCollector {
 public:
  explicit InputCollector(bool follow_symlinks)
      : follow_symlinks_(follow_symlinks) {}

  // A file or directory named by the user. A symbolic link named here is
  // always followed; a name that does not exist is kept, so that the
  // checker reports it.
  void AddNamed(const std::string& path);
  // Every name of a list, separated by the separator (empty names skipped).
  void AddList(std::istream& list, char separator);

  std::vector<WorkItem> Take() { return std::move(items_); }

 private:
  using DirectoryId = std::pair<dev_t, ino_t>;
  void AddDirectory(const std::string& path, DirectoryId id,
                    size_t relative_start);

  const bool follow_symlinks_;
  std::vector<WorkItem> items_;
  // The directories being walked, from the named one down: a link back to
  // one of them would never end.
  std::set<DirectoryId> walking_;
};

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_INPUTS_H_
