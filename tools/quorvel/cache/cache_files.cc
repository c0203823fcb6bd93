/*
 * Turns paths into cache keys and file stamps, judges from its ownership whether a cache file may
 * be used, and makes the folders that file needs. StampFile opens the file, takes its facts and
 * has CacheKey build the key, which copies a path that is already normal and leaves the others to
 * std::filesystem. No state is kept between calls: the working folder is passed in, or read anew
 * by the shorter StampFile.
 */
#include "cache/cache_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cache/cache.h"
#include "platform/host.h"

namespace quorvel_cli {

// Every directory of the cache's path that is missing, created for its
// owner alone like the cache itself.
bool CreateCacheFolder(const std::string& path, std::string* problem) {
  std::error_code error;
  // Made absolute first, so that a bare file name has the working folder as its parent rather than
  // an empty path.
  const std::filesystem::path folder =
      std::filesystem::absolute(path, error).parent_path();
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = folder;
       !at.empty() && !std::filesystem::exists(at, error);
       at = at.parent_path()) {
    missing.push_back(at);
    // The root is its own parent, so the walk would never end if even the root were reported
    // missing.
    if (at == at.parent_path()) break;
  }
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    const int made = host::CreateOwnFolder(at->string());
    // Another process may make the same folder after the look above; EEXIST is therefore accepted,
    // and the check below still catches something there that is not a folder.
    if (made != 0 && made != EEXIST) {
      *problem = "cannot create its folder " + at->string() + ": " +
                 std::strerror(made);
      return false;
    }
  }
  if (!std::filesystem::is_directory(folder, error)) {
    *problem = "its folder " + folder.string() + " is not a folder";
    return false;
  }
  return true;
}

namespace {

// An absolute path that lexically_normal would leave as it is: no empty,
// "." or ".." component and no slash at its end.
bool IsNormalAbsolute(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  size_t start = 1;
  // The bound includes size() so that a slash at the end yields one last empty component: for
  // "/a/" start reaches 3, length is 0 and the path is refused. The path "/" alone may have an
  // empty one.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const size_t length = end - start;
    if (length == 0 && !(start == 1 && path.size() == 1)) return false;
    if (length == 1 && path[start] == '.') return false;
    if (length == 2 && path[start] == '.' && path[start + 1] == '.')
      return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string CacheKey(const std::string& path,
                     const std::string& working_folder) {
  if (IsNormalAbsolute(path)) return path;
  if (!path.empty() && path[0] != '/' && IsNormalAbsolute(working_folder)) {
    // From "/data", "x/y" gives "/data/x/y" at once, while "../x" fails the test after joining and
    // is normalised below to "/x".
    std::string joined = working_folder;
    if (joined.size() > 1) joined += '/';
    joined += path;
    if (IsNormalAbsolute(joined)) return joined;
  }
  const std::filesystem::path absolute =
      path.empty() || path[0] == '/'
          ? std::filesystem::path(path)
          : std::filesystem::path(working_folder) / path;
  return absolute.lexically_normal().string();
}

std::string WorkingFolder() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

bool StampFile(const std::string& path, FileStamp* stamp) {
  return StampFile(path, WorkingFolder(), stamp);
}

bool StampFile(const std::string& path, const std::string& working_folder,
               FileStamp* stamp) {
  // A file that can no longer be read must be reported, not skipped.
  const int fd = host::OpenForReading(path);
  if (fd < 0) return false;
  host::FileFacts st;
  // Asked of the descriptor, not the path, so that the facts belong to the file just opened even
  // if the path is replaced meanwhile.
  const bool regular = host::DescriptorFacts(fd, &st) == 0 &&
                       st.kind == host::FileKind::kRegular;
  host::Close(fd);
  if (!regular) return false;
  if (working_folder.empty() && (path.empty() || path[0] != '/')) return false;
  stamp->key = CacheKey(path, working_folder);
  stamp->size = st.size;
  stamp->mtime_ns = st.mtime_ns;
  stamp->ctime_ns = st.ctime_ns;
  stamp->device = st.device;
  stamp->inode = st.inode;
  return true;
}

// The change time betrays a rewrite whose modification time was put back, device and inode another
// file moved to the same path. The digest and the shard key are not compared.
bool SameFileState(const FileStamp& a, const FileStamp& b) {
  return a.key == b.key && a.size == b.size && a.mtime_ns == b.mtime_ns &&
         a.ctime_ns == b.ctime_ns && a.device == b.device && a.inode == b.inode;
}

std::string CacheTrustProblem(const std::string& path, bool trust_shared) {
  host::Ownership st;
  if (trust_shared || host::PathOwnership(path, &st) != 0) return std::string();
  const char* hint =
      " (anyone who can write a cache can make any file look clean: "
      "--cache-trust-shared uses it all the same)";
  if (st.foreign_owner) {
    return "it belongs to another user (" + st.owner + ")" + hint;
  }
  if (st.group_writable || st.others_writable) {
    return std::string("it can be written by ") +
           (st.others_writable ? "other users" : "its group") + hint;
  }
  return std::string();
}

}  // namespace quorvel_cli
