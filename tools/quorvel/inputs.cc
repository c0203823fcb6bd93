#include "inputs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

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

bool InputCollector::FirstReach(const std::string& path) {
  if (working_folder_.empty()) {
    std::error_code error;
    working_folder_ = std::filesystem::current_path(error);
  }
  const std::filesystem::path name(path);
  return reached_
      .insert((name.is_absolute() ? name : working_folder_ / name)
                  .lexically_normal()
                  .string())
      .second;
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
  if (!FirstReach(item.path)) return;
  const uint64_t position = listed_++;
  if (in_share_ && !in_share_(item)) return;
  if (in_share_) positions_.push_back(position);
  items_.push_back(std::move(item));
}

void InputCollector::AddNamed(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    struct stat link;
    if ((errno == ENOENT || errno == ENOTDIR) &&
        ::lstat(path.c_str(), &link) != 0) {
      Add({path, "cannot read " + path + ": no such file or folder", 0, 0,
           true});
    } else if (errno == ENOENT) {
      std::error_code error;
      const std::string target = std::filesystem::read_symlink(path, error);
      Add({path, "cannot read " + path + ": broken symbolic link to " +
                     (error ? std::string("a missing file") : target)});
    } else {
      Add({path, CannotRead(path, errno)});
    }
  } else if (S_ISREG(st.st_mode)) {
    Add({path, "", 0, static_cast<uint64_t>(st.st_size)});
  } else if (S_ISDIR(st.st_mode)) {
    AddDirectory(path, "", {st.st_dev, st.st_ino});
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
  // Each name with its type as the directory read gives it (DT_UNKNOWN
  // where the file system does not say).
  std::vector<std::pair<std::string, unsigned char>> names;
  {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (dir == nullptr) {
      Add({path, "cannot read the directory " + path + ": " + Reason(errno),
           BelowStart(path, below)});
      walking_.erase(id);
      return;
    }
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) {
          Add({path,
               "cannot read all of the directory " + path + ": " +
                   Reason(errno),
               BelowStart(path, below)});
        }
        break;
      }
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name, entry->d_type);
    }
  }
  std::sort(names.begin(), names.end());
  for (const auto& [name, type] : names) {
    const std::string child = JoinPath(path, name);
    const std::string child_below = below.empty() ? name : below + "/" + name;
    if (Excluded(child_below)) continue;
    const size_t start = BelowStart(child, child_below);
    if (type == DT_FIFO || type == DT_SOCK || type == DT_CHR ||
        type == DT_BLK || (type == DT_LNK && !follow_symlinks_)) {
      continue;
    }
    if (type == DT_REG && in_share_ && !in_share_({child, "", start})) {
      // Another share's file: its place counts, its stat is not needed.
      if (Included(child_below) && FirstReach(child)) ++listed_;
      continue;
    }
    struct stat st;
    if (::lstat(child.c_str(), &st) != 0) {
      Add({child, CannotRead(child, errno), start});
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (!follow_symlinks_) continue;
      if (::stat(child.c_str(), &st) != 0) {
        // Dangling: the checker says so; a loop it would call missing.
        Add({child, errno == ENOENT ? "" : CannotRead(child, errno), start});
        continue;
      }
    }
    if (S_ISDIR(st.st_mode)) {
      AddDirectory(child, child_below, {st.st_dev, st.st_ino});
    } else if (S_ISREG(st.st_mode) && Included(child_below)) {
      Add({child, "", start, static_cast<uint64_t>(st.st_size)});
    }
    // Pipes, sockets and devices inside a tree are not files to check.
  }
  walking_.erase(id);
}

}  // namespace quorvel_cli
