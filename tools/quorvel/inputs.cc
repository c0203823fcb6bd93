#include "inputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "common/wildcard.h"
#include "platform/host.h"

namespace quorvel_cli {

namespace {

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// What keeps a name from being looked at, in the words of the report.
std::string Reason(int error) {
  switch (error) {
    case EACCES:
      return "access denied";
    case ELOOP:
      return "symbolic link loop";
    case ENAMETOOLONG:
      return "name too long for the system";
    case ENOENT:
      return "file not found";
    default:
      return std::strerror(error);
  }
}

std::string CannotRead(const std::string& path, int error) {
  return "cannot read " + path + ": " + Reason(error);
}

// Where below begins in path: 0 for the named folder itself (below "").
size_t BelowStart(const std::string& path, const std::string& below) {
  return below.empty() ? 0 : path.size() - below.size();
}

}  // namespace

bool PathPatternMatches(const std::string& pattern, const std::string& below) {
  return qv::MatchesWildcard(below.c_str(), pattern.c_str());
}

bool InputCollector::Excluded(const std::string& below) const {
  return std::any_of(filter_.exclude.begin(), filter_.exclude.end(),
                     [&](const std::string& pattern) {
                       return PathPatternMatches(pattern, below);
                     });
}

bool InputCollector::Included(const std::string& below) const {
  return filter_.include.empty() ||
         std::any_of(filter_.include.begin(), filter_.include.end(),
                     [&](const std::string& pattern) {
                       return PathPatternMatches(pattern, below);
                     });
}

void InputCollector::Add(WorkItem item) {
  const uint64_t position = listed_++;
  if (in_share_ && !in_share_(item)) return;
  if (in_share_) positions_.push_back(position);
  items_.push_back(std::move(item));
}

void InputCollector::AddNamed(const std::string& path) {
  host::FileFacts st;
  if (const int error = host::PathFacts(path, &st); error != 0) {
    // A name that is not there is the checker's to report.
    const bool missing = error == ENOENT || error == ENOTDIR;
    Add({path, missing ? "" : CannotRead(path, error)});
  } else if (st.kind == host::FileKind::kRegular) {
    Add({path, "", 0, st.size});
  } else if (st.kind == host::FileKind::kDirectory) {
    AddDirectory(path, "", {st.device, st.inode});
  } else {
    // A pipe or a device would block or never end when read whole.
    Add({path, "cannot read " + path + ": not a regular file"});
  }
}

void InputCollector::AddList(std::istream& list, char separator) {
  std::string name;
  while (std::getline(list, name, separator)) {
    if (!name.empty()) AddNamed(name);
  }
}

void InputCollector::AddDirectory(const std::string& path,
                                  const std::string& below, DirectoryId id) {
  if (!walking_.insert(id).second) {
    Add({path, CannotRead(path, ELOOP), BelowStart(path, below)});
    return;
  }
  // Each name with its kind as the directory read gives it (kUnknown
  // where the file system does not say).
  std::vector<host::DirectoryEntry> names;
  bool opened = false;
  if (const int error = host::ListFolder(path, &names, &opened); error != 0) {
    if (!opened) {
      Add({path, "cannot read the directory " + path + ": " + Reason(error),
           BelowStart(path, below)});
      walking_.erase(id);
      return;
    }
    Add({path,
         "cannot read all of the directory " + path + ": " + Reason(error),
         BelowStart(path, below)});
  }
  std::sort(names.begin(), names.end(),
            [](const host::DirectoryEntry& a, const host::DirectoryEntry& b) {
              return a.name < b.name;
            });
  for (const auto& [name, type] : names) {
    const std::string child = JoinPath(path, name);
    const std::string child_below = below.empty() ? name : below + "/" + name;
    if (Excluded(child_below)) continue;
    const size_t start = BelowStart(child, child_below);
    if (type == host::FileKind::kOther ||
        (type == host::FileKind::kLink && !follow_symlinks_)) {
      continue;
    }
    if (type == host::FileKind::kRegular && in_share_ &&
        !in_share_({child, "", start})) {
      // Another share's file: its place counts, its stat is not needed.
      if (Included(child_below)) ++listed_;
      continue;
    }
    host::FileFacts st;
    if (const int error = host::LinkFacts(child, &st); error != 0) {
      Add({child, CannotRead(child, error), start});
      continue;
    }
    if (st.kind == host::FileKind::kLink) {
      if (!follow_symlinks_) continue;
      if (const int error = host::PathFacts(child, &st); error != 0) {
        // Dangling: the checker says so; a loop it would call missing.
        Add({child, error == ENOENT ? "" : CannotRead(child, error), start});
        continue;
      }
    }
    if (st.kind == host::FileKind::kDirectory) {
      AddDirectory(child, child_below, {st.device, st.inode});
    } else if (st.kind == host::FileKind::kRegular && Included(child_below)) {
      Add({child, "", start, st.size});
    }
    // Pipes, sockets and devices inside a tree are not files to check.
  }
  walking_.erase(id);
}

}  // namespace quorvel_cli
