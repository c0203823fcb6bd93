#include "inputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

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

// What a symbolic link that leads nowhere says, with where it points.
std::string BrokenLink(const std::string& path) {
  return "cannot read " + path + ": broken symbolic link to " +
         host::LinkTarget(path);
}

// The text of a folder's ignore file, read whole; *error set when it cannot
// be read (a pipe or a device named so is not read).
std::string ReadIgnoreFile(const std::string& path, int* error) {
  std::string text;
  const int fd = host::OpenForReading(path);
  if (fd < 0) {
    *error = errno;
    return text;
  }
  host::FileFacts st;
  if (const int failure = host::DescriptorFacts(fd, &st); failure != 0) {
    *error = failure;
  } else if (st.kind != host::FileKind::kRegular) {
    *error = EINVAL;
  } else {
    char buffer[4096];
    for (;;) {
      const int64_t got = host::Read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) *error = errno;
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
  }
  host::Close(fd);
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

void InputCollector::Add(WorkItem item) {
  if (!FirstReach(item.path)) return;
  const uint64_t position = listed_++;
  if (in_share_ && !in_share_(item)) return;
  if (in_share_) positions_.push_back(position);
  items_.push_back(std::move(item));
}

void InputCollector::AddNamed(const std::string& path) {
  host::FileFacts st;
  if (const int error = host::PathFacts(path, &st); error != 0) {
    host::FileFacts link;
    if (error == ENOENT && host::LinkFacts(path, &link) == 0 &&
        link.kind == host::FileKind::kLink) {
      Add({path, BrokenLink(path)});
    } else if (error == ENOENT || error == ENOTDIR) {
      Add({path, "cannot read " + path + ": no such file or folder", 0, 0,
           Outcome::kUnreadable, true});
    } else {
      Add({path, CannotRead(path, error)});
    }
  } else if (st.kind == host::FileKind::kRegular) {
    Add({path, "", 0, st.size});
  } else if (st.kind == host::FileKind::kDirectory) {
    selection_.StartNamedFolder(path);
    if (selection_.ReadsIgnoreFiles()) AddOuterIgnoreFiles();
    AddDirectory(path, "", {st.device, st.inode});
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
    host::FileFacts st;
    if (host::PathFacts(file, &st) != 0) continue;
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
                             size_t start, host::FileFacts* facts) {
  host::FileFacts target;
  if (const int error = host::PathFacts(path, &target); error != 0) {
    // A link is no folder to the patterns until it is followed.
    if (selection_.Excluded(below, false) || !selection_.Included(below)) {
      return true;
    }
    Add({path, error == ENOENT ? BrokenLink(path) : CannotRead(path, error),
         start});
    return true;
  }
  if (follow_symlinks_) {
    *facts = target;
    return false;
  }
  // A link to a folder may lead to files that the patterns take.
  const bool to_folder = target.kind == host::FileKind::kDirectory;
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
  // Each name with its kind as the directory read gives it (kUnknown where
  // the file system does not say).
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
  // Where the path below the named folder begins in the paths of the names.
  const size_t start_of_names =
      JoinPath(path, "").size() - below.size() - (below.empty() ? 0 : 1);
  const bool has_ignore_file =
      selection_.ReadsIgnoreFiles() &&
      std::any_of(names.begin(), names.end(), [](const auto& entry) {
        return entry.name == kIgnoreFileName;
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
    if (type == host::FileKind::kOther) continue;
    if (type == host::FileKind::kRegular && in_share_ &&
        !in_share_({child, "", start})) {
      // Another share's file: its place counts, its stat is not needed.
      if (!selection_.Excluded(child_below, false) &&
          selection_.Included(child_below) && FirstReach(child)) {
        ++listed_;
      }
      continue;
    }
    host::FileFacts st;
    if (const int error = host::LinkFacts(child, &st); error != 0) {
      if (!selection_.Excluded(child_below,
                               type == host::FileKind::kDirectory)) {
        Add({child, CannotRead(child, error), start});
      }
      continue;
    }
    if (st.kind == host::FileKind::kLink &&
        AddLink(child, child_below, start, &st)) {
      continue;
    }
    if (st.kind == host::FileKind::kDirectory) {
      if (!selection_.Excluded(child_below, true)) {
        AddDirectory(child, child_below, {st.device, st.inode});
      }
    } else if (st.kind == host::FileKind::kRegular &&
               !selection_.Excluded(child_below, false) &&
               selection_.Included(child_below)) {
      Add({child, "", start, st.size});
    }
  }
  selection_.LeaveFolder();
  walking_.erase(id);
}

}  // namespace quorvel_cli
