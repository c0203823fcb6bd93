#include "inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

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

// What a symbolic link that leads nowhere says, with where it points.
std::string BrokenLink(const std::string& path) {
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(path.c_str(), &target[0], target.size());
  target.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return "cannot read " + path + ": broken symbolic link to " + target;
}

// The text of a folder's ignore file, read whole; *error set when it cannot
// be read (a pipe or a device named so is not read).
std::string ReadIgnoreFile(const std::string& path, int* error) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return text;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    *error = EINVAL;
  } else {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) *error = errno;
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  return text;
}

std::string IgnoreFileProblem(const std::string& path, int error) {
  return "cannot read the ignore file " + path + ": " +
         (error == EINVAL ? std::string("not a regular file") : Reason(error)) +
         "; the folders below it are checked without it";
}

// Where below begins in path: 0 for the named folder itself (below "").
size_t BelowStart(const std::string& path, const std::string& below) {
  return below.empty() ? 0 : path.size() - below.size();
}

}  // namespace

void InputCollector::Add(WorkItem item) {
  const uint64_t position = listed_++;
  if (in_share_ && !in_share_(item)) return;
  if (in_share_) positions_.push_back(position);
  items_.push_back(std::move(item));
}

void InputCollector::AddNamed(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    const int error = errno;
    struct stat link;
    if (error == ENOENT && ::lstat(path.c_str(), &link) == 0 &&
        S_ISLNK(link.st_mode)) {
      Add({path, BrokenLink(path)});
      return;
    }
    // A name that is not there is the checker's to report.
    const bool missing = error == ENOENT || error == ENOTDIR;
    Add({path, missing ? "" : CannotRead(path, error)});
  } else if (S_ISREG(st.st_mode)) {
    Add({path, "", 0, static_cast<uint64_t>(st.st_size)});
  } else if (S_ISDIR(st.st_mode)) {
    selection_.StartNamedFolder(path);
    if (selection_.ReadsIgnoreFiles()) AddOuterIgnoreFiles();
    AddDirectory(path, "", {st.st_dev, st.st_ino});
  } else {
    // A pipe or a device would block or never end when read whole.
    Add({path, "cannot read " + path + ": not a regular file"});
  }
}

void InputCollector::AddOuterIgnoreFiles() {
  const std::string& folder = selection_.NamedFolder();
  // The folders above the named one, nearest first.
  std::vector<std::string> outer;
  for (size_t slash = folder.rfind('/');
       slash != std::string::npos && folder != "/";
       slash = slash == 0 ? std::string::npos : folder.rfind('/', slash - 1)) {
    outer.push_back(slash == 0 ? "/" : folder.substr(0, slash));
  }
  for (auto above = outer.rbegin(); above != outer.rend(); ++above) {
    const std::string file = JoinPath(*above, kIgnoreFileName);
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) continue;
    int error = 0;
    const std::string text = ReadIgnoreFile(file, &error);
    if (error != 0) {
      Add({file, IgnoreFileProblem(file, error)});
      continue;
    }
    selection_.AddOuterIgnoreFile(
        folder.substr(above->size() + (*above == "/" ? 0 : 1)), file, text);
  }
}

void InputCollector::AddList(std::istream& list, char separator) {
  std::string name;
  while (std::getline(list, name, separator)) {
    if (!name.empty()) AddNamed(name);
  }
}

bool InputCollector::AddLink(const std::string& path, const std::string& below,
                             size_t start, struct stat* st) {
  struct stat target;
  if (::stat(path.c_str(), &target) != 0) {
    const int error = errno;
    // A link is no folder to the patterns until it is followed.
    if (selection_.Excluded(below, false) || !selection_.Included(below)) {
      return true;
    }
    Add({path, error == ENOENT ? BrokenLink(path) : CannotRead(path, error),
         start});
    return true;
  }
  if (follow_symlinks_) {
    *st = target;
    return false;
  }
  // A link to a folder may lead to files that the patterns take.
  const bool to_folder = S_ISDIR(target.st_mode);
  if (selection_.Excluded(below, false) ||
      (!to_folder && !selection_.Included(below))) {
    return true;
  }
  Add({path,
       path + ": symbolic link, not followed; --follow-symlinks to test what "
              "it points at",
       start, 0, Outcome::kNotFollowed});
  return true;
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
  // Where the path below the named folder begins in the paths of the names.
  const size_t start_of_names =
      JoinPath(path, "").size() - below.size() - (below.empty() ? 0 : 1);
  const bool has_ignore_file =
      selection_.ReadsIgnoreFiles() &&
      std::any_of(names.begin(), names.end(), [](const auto& entry) {
        return entry.first == kIgnoreFileName;
      });
  const std::string ignore_file = JoinPath(path, kIgnoreFileName);
  int ignore_error = 0;
  const std::string ignore_text =
      has_ignore_file ? ReadIgnoreFile(ignore_file, &ignore_error) : "";
  if (ignore_error != 0) {
    Add({ignore_file, IgnoreFileProblem(ignore_file, ignore_error),
         start_of_names});
  }
  selection_.EnterFolder(
      below, ignore_file,
      has_ignore_file && ignore_error == 0 ? &ignore_text : nullptr);
  for (const auto& [name, type] : names) {
    // The ignore files read steer the run; they are not among its files.
    if (selection_.IsIgnoreFile(name)) continue;
    const std::string child = JoinPath(path, name);
    const std::string child_below = below.empty() ? name : below + "/" + name;
    const size_t start = start_of_names;
    // Pipes, sockets and devices inside a tree are not files to check.
    if (type == DT_FIFO || type == DT_SOCK || type == DT_CHR ||
        type == DT_BLK) {
      continue;
    }
    if (type == DT_REG && in_share_ && !in_share_({child, "", start})) {
      // Another share's file: its place counts, its stat is not needed.
      if (!selection_.Excluded(child_below, false) &&
          selection_.Included(child_below)) {
        ++listed_;
      }
      continue;
    }
    struct stat st;
    if (::lstat(child.c_str(), &st) != 0) {
      const int error = errno;
      if (!selection_.Excluded(child_below, type == DT_DIR)) {
        Add({child, CannotRead(child, error), start});
      }
      continue;
    }
    if (S_ISLNK(st.st_mode) && AddLink(child, child_below, start, &st)) {
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!selection_.Excluded(child_below, true)) {
        AddDirectory(child, child_below, {st.st_dev, st.st_ino});
      }
    } else if (S_ISREG(st.st_mode) &&
               !selection_.Excluded(child_below, false) &&
               selection_.Included(child_below)) {
      Add({child, "", start, static_cast<uint64_t>(st.st_size)});
    }
  }
  selection_.LeaveFolder();
  walking_.erase(id);
}

}  // namespace quorvel_cli
