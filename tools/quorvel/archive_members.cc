#include "archive_members.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <sstream>

namespace quorvel_cli {
namespace {

constexpr uint32_t kNormalFileAttribute = 0x80;
// Seconds from 1601-01-01, where FILETIME counts from, to 1970-01-01.
constexpr int64_t kFiletimeEpochOffset = 11644473600;

bool Matches(const char* pattern, const char* name) {
  // Backtracking over the last star keeps this linear in practice.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' ||
               std::tolower(static_cast<unsigned char>(*pattern)) ==
                   std::tolower(static_cast<unsigned char>(*name))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

}  // namespace

std::vector<MemberResult> TestArchiveFileMembers(const std::string& path,
                                                 const MemberOptions& options,
                                                 const MemberTester& test) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st;
  void* mapped = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    mapped = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ,
                    MAP_PRIVATE, fd, 0);
  }
  ::close(fd);
  if (mapped == MAP_FAILED) return {};
  std::vector<MemberResult> results =
      TestArchiveMembers(path, static_cast<const unsigned char*>(mapped),
                         static_cast<size_t>(st.st_size), options, test);
  ::munmap(mapped, static_cast<size_t>(st.st_size));
  return results;
}

std::vector<std::string> ArchivePatterns(const std::string& module_patterns) {
  std::vector<std::string> patterns;
  std::istringstream lines(module_patterns);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    if (Matches("ArchiveCheck*", line.substr(0, tab).c_str()))
      patterns.push_back(line.substr(tab + 1));
  }
  return patterns;
}

bool MatchesAnyPattern(const std::string& name,
                       const std::vector<std::string>& patterns) {
  for (const std::string& pattern : patterns) {
    if (Matches(pattern.c_str(), name.c_str())) return true;
  }
  return false;
}

_TO_FILE_INFORMATION MemberFileInfo(uint64_t size, int64_t modified) {
  _TO_FILE_INFORMATION info{};
  info.dwFileAttributes = kNormalFileAttribute;
  info.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
  info.nFileSizeLow = static_cast<uint32_t>(size);
  if (modified > 0) {
    const uint64_t ticks =
        static_cast<uint64_t>(modified + kFiletimeEpochOffset) * 10000000u;
    FILETIME time;
    time.dwLowDateTime = static_cast<uint32_t>(ticks);
    time.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
    info.ftCreationTime = time;
    info.ftLastAccessTime = time;
    info.ftLastWriteTime = time;
  }
  return info;
}

}  // namespace quorvel_cli
