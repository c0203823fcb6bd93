// The shell's path text functions written out for one separator, so that
// the POSIX side reads paths as the platform reads its own.
#ifndef QUORVEL_COMMON_PATH_TEXT_H_
#define QUORVEL_COMMON_PATH_TEXT_H_

#include <string>

namespace qv {

// The last component; a trailing separator stays with it (PathFindFileNameA).
std::string FileNameOf(const std::string& path, char separator);
// Everything before the last separator; the root keeps its separator
// (PathRemoveFileSpecA).
std::string DirectoryOf(const std::string& path, char separator);
// The last ".ext" of the last component, "" when a separator or a space
// follows the last dot (PathFindExtensionA).
std::string ExtensionOf(const std::string& path, char separator);
// The last component without its extension: a module's section name
// (PathStripPathA, then PathRemoveExtensionA).
std::string SectionNameOf(const std::string& module_name, char separator);

}  // namespace qv

#endif  // QUORVEL_COMMON_PATH_TEXT_H_
