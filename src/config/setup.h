// What the configuration file sets up in a checker: where the trace and the
// modules are, which files are ignored, the modules with their patterns, the
// report formats and which reports reach the output.
#ifndef QUORVEL_CONFIG_SETUP_H_
#define QUORVEL_CONFIG_SETUP_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/ini_file.h"

namespace qv {

// Which module reports reach the output.
struct DumpChoices {
  bool successful = false;
  bool warnings = true;
  bool errors = true;
  bool unknown = true;
  bool diagnostic = true;
};

struct ModuleEntry {
  std::string name;
  std::vector<std::string> patterns;
};

struct FormatSetting {
  int32_t id;
  std::string text;
};

struct CheckerSetup {
  // Set when the file names a trace file: its full path, or empty (the
  // trace off) when no full path can be formed.
  std::optional<std::string> trace_path;
  std::vector<std::string> module_dirs;
  // ModPath entries whose full path cannot be formed, in their order.
  std::vector<std::string> dropped_module_dirs;
  std::vector<std::string> ignore_patterns;
  std::vector<ModuleEntry> modules;
  // In the order in which set-up applies them.
  std::vector<FormatSetting> formats;
  DumpChoices dump;
};

// The setup that config, read from path, describes. Relative paths are
// taken from the folder of path.
CheckerSetup ReadSetup(const CIniFile& config, const char* path);

}  // namespace qv

#endif  // QUORVEL_CONFIG_SETUP_H_
