#include "inputs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/wildcard.h"

namespace quorvel_cli {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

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

void InputCollector::AddNamed(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // A name that is not there is the checker's to report.
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    items_.push_back({path, missing ? "" : CannotRead(path, errno)});
  } else if (S_ISREG(st.st_mode)) {
    items_.push_back({path, "", 0, static_cast<uint64_t>(st.st_size)});
  } else if (S_ISDIR(st.st_mode)) {
    AddDirectory(path, "", {st.st_dev, st.st_ino});
  } else {
    // A pipe or a device would block or never end when read whole.
    items_.push_back({path, "cannot read " + path + ": not a regular file"});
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
    items_.push_back({path, CannotRead(path, ELOOP), BelowStart(path, below)});
    return;
  }
  std::vector<std::string> names;
  {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (dir == nullptr) {
      items_.push_back(
          {path, "cannot read the directory " + path + ": " + Reason(errno),
           BelowStart(path, below)});
      walking_.erase(id);
      return;
    }
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) {
          items_.push_back({path,
                            "cannot read all of the directory " + path + ": " +
                                Reason(errno),
                            BelowStart(path, below)});
        }
        break;
      }
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string child = JoinPath(path, name);
    const std::string child_below = below.empty() ? name : below + "/" + name;
    if (Excluded(child_below)) continue;
    const size_t start = BelowStart(child, child_below);
    struct stat st;
    if (::lstat(child.c_str(), &st) != 0) {
      items_.push_back({child, CannotRead(child, errno), start});
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (!follow_symlinks_) continue;
      if (::stat(child.c_str(), &st) != 0) {
        // Dangling: the checker says so; a loop it would call missing.
        items_.push_back(
            {child, errno == ENOENT ? "" : CannotRead(child, errno), start});
        continue;
      }
    }
    if (S_ISDIR(st.st_mode)) {
      AddDirectory(child, child_below, {st.st_dev, st.st_ino});
    } else if (S_ISREG(st.st_mode) && Included(child_below)) {
      items_.push_back({child, "", start, static_cast<uint64_t>(st.st_size)});
    }
    // Pipes, sockets and devices inside a tree are not files to check.
  }
  walking_.erase(id);
}

}  // namespace quorvel_cli
