// Path text as the platform forms it: full paths, joins, parts, the
// wildcard match, and what a path names.
#ifndef QUORVEL_PLATFORM_PATHS_H_
#define QUORVEL_PLATFORM_PATHS_H_

#include <cstddef>
#include <string>

namespace qv::platform {

// Longest path text the checker forms, without the closing zero: the
// platform's own limit (MAX_PATH on Windows, PATH_MAX elsewhere).
#ifdef _WIN32
constexpr size_t kMaxPathChars = 259;
#else
constexpr size_t kMaxPathChars = 4095;
#endif

// The full, normalised form of path; a relative path is taken from base_dir,
// or from the current directory when base_dir is empty. False when it cannot
// be formed within kMaxPathChars.
bool FullPathName(const std::string& path, const std::string& base_dir,
                  std::string* full);

// Index of the last path separator in path, or npos.
size_t LastSeparator(const std::string& path);

// Joins a directory and a relative name. False when the result would not fit
// within kMaxPathChars.
bool JoinPath(const std::string& dir, const std::string& name,
              std::string* joined);

// Whether path is absolute (on Windows: with its drive or share).
bool IsAbsolutePath(const std::string& path);

// What FindModuleFile asks about a candidate module path. kFile is a plain
// file only: a named pipe, a device or a socket is kOther.
enum class PathKind { kMissing, kDirectory, kTemporaryFile, kFile, kOther };
PathKind QueryPathKind(const std::string& path);

// Path parts of the report placeholders %N, %P and %E, and the section name
// of a module (directory part and last extension removed).
std::string PathFileName(const std::string& path);
std::string PathDirectory(const std::string& path);
std::string PathExtension(const std::string& path);
std::string PathStripToSectionName(const std::string& module_name);

// Wildcard match of a whole name against a file pattern: "*" any run,
// "?" one character, ASCII letters without regard to case.
bool MatchesSpec(const char* name, const char* pattern);

}  // namespace qv::platform

#endif  // QUORVEL_PLATFORM_PATHS_H_
