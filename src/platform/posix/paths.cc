// POSIX side of the platform layer: full paths, joins and path parts on "/",
// the wildcard match, and what a path names.
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/path_text.h"
#include "common/wildcard.h"

namespace qv::platform {

namespace {

// Removes ".", ".." and repeated separators from an absolute path.
std::string NormaliseAbsolute(const std::string& path) {
  // Works on the text alone, so ".." after a link removes the link's name rather than leaving its
  // target.
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(pos, end - pos);
    if (part == "..") {
      // With no part left to remove, ".." stays at the root: "/../x" gives "/x".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  if (out.empty()) return "/";
  // A trailing separator survives, so "/a/./b//" gives "/a/b/", but "/a/b/.." gives "/a".
  if (path.size() > 1 && path.back() == '/') out += '/';
  return out;
}

}  // namespace

// Does not ask whether the path exists. With path "../x", base_dir "lib" and current directory
// "/home/u", the text "/home/u/lib/../x" becomes "/home/u/x". An empty path, a failed getcwd or a
// result over kMaxPathChars returns false and leaves *full untouched.
bool FullPathName(const std::string& path, const std::string& base_dir,
                  std::string* full) {
  if (path.empty()) return false;
  std::string absolute;
  if (path[0] == '/') {
    absolute = path;
  } else {
    std::string base = base_dir;
    // A relative base is taken from the current directory, as Windows does
    // when it makes the base the current directory.
    if (base.empty() || base[0] != '/') {
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd) == nullptr) return false;
      base = base.empty() ? std::string(cwd) : cwd + ("/" + base);
    }
    absolute = base + "/" + path;
  }
  std::string normalised = NormaliseAbsolute(absolute);
  if (normalised.size() > kMaxPathChars) return false;
  *full = std::move(normalised);
  return true;
}

size_t LastSeparator(const std::string& path) { return path.rfind('/'); }

// An absolute name replaces dir. Only an absolute result is normalised: "/a" with "../b" gives
// "/b", while "a" with "../b" stays "a/../b".
bool JoinPath(const std::string& dir, const std::string& name,
              std::string* joined) {
  std::string combined;
  if ((!name.empty() && name[0] == '/') || dir.empty()) {
    combined = name;
  } else {
    combined = dir.back() == '/' ? dir + name : dir + "/" + name;
  }
  if (!combined.empty() && combined[0] == '/') {
    combined = NormaliseAbsolute(combined);
  }
  if (combined.size() > kMaxPathChars) return false;
  *joined = std::move(combined);
  return true;
}

bool IsAbsolutePath(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

// stat follows links, so a link to a folder is a folder and a dangling link is missing. Any other
// stat failure also counts as missing.
PathKind QueryPathKind(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return PathKind::kMissing;
  if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
  return S_ISREG(st.st_mode) ? PathKind::kFile : PathKind::kOther;
}

std::string PathFileName(const std::string& path) {
  return FileNameOf(path, '/');
}

std::string PathDirectory(const std::string& path) {
  return DirectoryOf(path, '/');
}

std::string PathExtension(const std::string& path) {
  return ExtensionOf(path, '/');
}

std::string PathStripToSectionName(const std::string& module_name) {
  return SectionNameOf(module_name, '/');
}

bool MatchesSpec(const char* name, const char* pattern) {
  // The qualification matters: an unqualified call would find this function itself and recurse.
  return ::qv::MatchesSpec(name, pattern);
}

}  // namespace qv::platform
