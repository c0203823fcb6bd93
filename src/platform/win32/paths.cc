// Windows side of the platform layer: the shell's path functions and wildcard
// match, full paths and file attributes.
#include <windows.h>
// After windows.h, which it needs.
#include <shlwapi.h>

#include <cstdio>
#include <string>

#include "platform/paths.h"

namespace qv::platform {

bool FullPathName(const std::string& path, const std::string& base_dir,
                  std::string* full) {
  char saved[MAX_PATH];
  const bool change_directory = !base_dir.empty();
  if (change_directory) {
    const DWORD saved_length = ::GetCurrentDirectoryA(MAX_PATH, saved);
    if (saved_length == 0 || saved_length >= MAX_PATH) return false;
    if (!::SetCurrentDirectoryA(base_dir.c_str())) return false;
  }
  char buffer[MAX_PATH];
  const DWORD length =
      ::GetFullPathNameA(path.c_str(), MAX_PATH, buffer, nullptr);
  if (change_directory) ::SetCurrentDirectoryA(saved);
  if (length == 0 || length >= MAX_PATH) return false;
  *full = buffer;
  return true;
}

size_t LastSeparator(const std::string& path) {
  return path.find_last_of("\\/");
}

bool JoinPath(const std::string& dir, const std::string& name,
              std::string* joined) {
  if (dir.size() > kMaxPathChars || name.size() > kMaxPathChars) return false;
  char buffer[MAX_PATH];
  if (::PathCombineA(buffer, dir.c_str(), name.c_str()) == nullptr) {
    return false;
  }
  *joined = buffer;
  return true;
}

bool IsAbsolutePath(const std::string& path) {
  return !::PathIsRelativeA(path.c_str());
}

PathKind QueryPathKind(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::kDirectory;
  if (attributes & FILE_ATTRIBUTE_TEMPORARY) return PathKind::kTemporaryFile;
  return PathKind::kFile;
}

std::string PathFileName(const std::string& path) {
  return ::PathFindFileNameA(path.c_str());
}

std::string PathDirectory(const std::string& path) {
  std::string copy = path;
  ::PathRemoveFileSpecA(&copy[0]);
  return copy.c_str();
}

std::string PathExtension(const std::string& path) {
  return ::PathFindExtensionA(path.c_str());
}

std::string PathStripToSectionName(const std::string& module_name) {
  char buffer[MAX_PATH];
  std::snprintf(buffer, sizeof buffer, "%s", module_name.c_str());
  ::PathStripPathA(buffer);
  ::PathRemoveExtensionA(buffer);
  return buffer;
}

bool MatchesSpec(const char* name, const char* pattern) {
  return ::PathMatchSpecA(name, pattern) != FALSE;
}

}  // namespace qv::platform
