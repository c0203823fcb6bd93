#include "config_facts.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace quorvel_cli {

namespace {

// FNV-1a, 64 bits: a change detector, not a defence against forgery.
class Digest {
 public:
  void Add(const std::string& bytes) {
    for (const unsigned char c : bytes) {
      value_ = (value_ ^ c) * 0x100000001b3ULL;
    }
    value_ = (value_ ^ 0xff) * 0x100000001b3ULL;  // ends the field
  }
  std::string Hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(value_));
    return text;
  }

 private:
  uint64_t value_ = 0xcbf29ce484222325ULL;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An absolute path without ".", ".." or repeated separators, which the
// library's joining of a folder and a name leaves as it is.
bool IsPlainAbsolutePath(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.back() == '/') return false;
  for (size_t start = 1; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Whether the library's search for name through dirs ends at path: every
// folder before it certainly holds nothing of that name, and path is a
// regular file.
bool SearchEndsAt(const std::vector<std::string>& dirs, const std::string& name,
                  const std::string& path) {
  if (name.empty() || name[0] == '/') return false;
  for (const std::string& dir : dirs) {
    const std::string candidate =
        dir + (!dir.empty() && dir.back() == '/' ? "" : "/") + name;
    if (!IsPlainAbsolutePath(candidate)) return false;
    struct stat st;
    if (candidate == path) {
      return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    if (::stat(candidate.c_str(), &st) == 0 || errno != ENOENT) return false;
  }
  return false;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

}  // namespace

std::string CheckFingerprint(const std::string& config_path,
                             const std::string& modules) {
  Digest digest;
  digest.Add(QUORVEL_VERSION);
  digest.Add(ReadWholeFile(config_path));
  std::istringstream lines(modules);
  std::string line;
  while (std::getline(lines, line)) {
    digest.Add(line);
    const std::string path = line.substr(line.find('\t') + 1);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;
    digest.Add(std::to_string(st.st_size) + ":" +
               std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec));
  }
  return digest.Hex();
}

bool SameModulesWouldBeFound(const CheckSetup& setup) {
  const std::vector<std::string> dirs = Lines(setup.module_dirs);
  const std::vector<std::string> modules = Lines(setup.modules);
  if (modules.empty()) return false;
  for (const std::string& module : modules) {
    const size_t tab = module.find('\t');
    if (tab == std::string::npos ||
        !SearchEndsAt(dirs, module.substr(0, tab), module.substr(tab + 1))) {
      return false;
    }
  }
  return true;
}

std::string ConfirmedFingerprint(const CheckSetup& stored,
                                 const std::string& config_path) {
  if (!SameModulesWouldBeFound(stored)) return "";
  const std::string fingerprint =
      CheckFingerprint(config_path, stored.modules) + stored.options;
  return fingerprint == stored.fingerprint ? fingerprint : "";
}

}  // namespace quorvel_cli
