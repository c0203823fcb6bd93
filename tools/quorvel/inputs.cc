#include "inputs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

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

}  // namespace

void InputCollector::AddNamed(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // A name that is not there is the checker's to report.
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    items_.push_back({path, missing ? "" : CannotRead(path, errno)});
  } else if (S_ISREG(st.st_mode)) {
    items_.push_back({path, "", 0, static_cast<uint64_t>(st.st_size)});
  } else if (S_ISDIR(st.st_mode)) {
    AddDirectory(path, {st.st_dev, st.st_ino}, JoinPath(path, "").size());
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

void InputCollector::AddDirectory(const std::string& path, DirectoryId id,
                                  size_t relative_start) {
  // The directory's own key: the named one counts with its path as named.
  const size_t own_start = relative_start < path.size() ? relative_start : 0;
  if (!walking_.insert(id).second) {
    items_.push_back({path, CannotRead(path, ELOOP), own_start});
    return;
  }
  std::vector<std::string> names;
  {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (dir == nullptr) {
      items_.push_back(
          {path, "cannot read the directory " + path + ": " + Reason(errno),
           own_start});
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
                            own_start});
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
    struct stat st;
    if (::lstat(child.c_str(), &st) != 0) {
      items_.push_back({child, CannotRead(child, errno), relative_start});
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (!follow_symlinks_) continue;
      if (::stat(child.c_str(), &st) != 0) {
        // Dangling: the checker says so; a loop it would call missing.
        items_.push_back({child,
                          errno == ENOENT ? "" : CannotRead(child, errno),
                          relative_start});
        continue;
      }
    }
    if (S_ISDIR(st.st_mode)) {
      AddDirectory(child, {st.st_dev, st.st_ino}, relative_start);
    } else if (S_ISREG(st.st_mode)) {
      items_.push_back(
          {child, "", relative_start, static_cast<uint64_t>(st.st_size)});
    }
    // Pipes, sockets and devices inside a tree are not files to check.
  }
  walking_.erase(id);
}

}  // namespace quorvel_cli
