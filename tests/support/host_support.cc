/*
 * Supports tests that run a checker as a host would: it composes configuration text and module
 * names, writes the text into a scratch folder, and counts a library's mappings in the process's
 * own map list.
 */
#include "support/host_support.h"

#include <filesystem>
#include <fstream>

namespace qv::testing {

bool PosixModules() { return std::string(QV_TEST_MODULE_SUFFIX) == ".so"; }

int CountMappings(const std::string& path) {
  if (!PosixModules()) return -1;
  std::ifstream maps("/proc/self/maps");
  if (!maps) return -1;
  int count = 0;
  std::string line;
  while (std::getline(maps, line)) {
    // The mapped file's path ends its line, so comparing the end is enough. One loaded library
    // usually adds several lines, one for each mapped region.
    if (line.size() >= path.size() &&
        line.compare(line.size() - path.size(), path.size(), path) == 0) {
      ++count;
    }
  }
  return count;
}

std::string WriteConfig(const ScratchDir& dir, const std::string& text,
                        const std::string& name) {
  const std::string path = dir.File(name);
  WriteFile(path, text);
  return path;
}

std::string FixtureSection(const std::string& section,
                           const std::string& record_path,
                           const std::string& more_lines) {
  return "[" + section + "]\nRecord=" + record_path + "\n" + more_lines;
}

std::string ModuleName(const std::string& subdir, const std::string& name) {
  return (std::filesystem::path(subdir) / ModuleFile(name))
      .make_preferred()
      .string();
}

}  // namespace qv::testing
