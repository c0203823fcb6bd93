/*
 * Cuts a path into directory, file name and extension by scanning its text for one given
 * separator, without looking at the disk; SectionNameOf builds on FileNameOf and ExtensionOf.
 */
#include "common/path_text.h"

namespace qv {

std::string FileNameOf(const std::string& path, char separator) {
  size_t start = 0;
  // The last character is not tested, so "/a/b/" gives "b/" and not an empty name.
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] == separator) start = i + 1;
  }
  return path.substr(start);
}

std::string DirectoryOf(const std::string& path, char separator) {
  const size_t last = path.rfind(separator);
  if (last == std::string::npos) return std::string();
  if (last == 0) return std::string(1, separator);
  return path.substr(0, last);
}

std::string ExtensionOf(const std::string& path, char separator) {
  size_t dot = std::string::npos;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '.') {
      dot = i;
    } else if (path[i] == separator || path[i] == ' ') {
      dot = std::string::npos;
    }
  }
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string SectionNameOf(const std::string& module_name, char separator) {
  std::string name = FileNameOf(module_name, separator);
  // The extension is a tail of name, so the size cannot drop below zero: "kit.tar.gz" keeps
  // "kit.tar".
  name.resize(name.size() - ExtensionOf(name, separator).size());
  return name;
}

}  // namespace qv
