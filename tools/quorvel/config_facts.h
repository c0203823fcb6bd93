// What decides a cached verdict besides the file itself.
#ifndef QUORVEL_TOOLS_QUORVEL_CONFIG_FACTS_H_
#define QUORVEL_TOOLS_QUORVEL_CONFIG_FACTS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel_cli {

// One module the configuration names, as the library's QVVisitModules
// gives it.
struct ModuleFacts {
  std::string name;
  std::string path;        // of the file loaded; "" when not loaded
  std::string found_path;  // where the module search finds it now, or ""
  uint32_t revision = 0;   // the interface revision; 0 when not loaded
  std::string version;     // "" when the module gives none
  std::vector<std::string> patterns;  // in the checker's order
};

// What the program needs to know of the configuration that a checker
// accepted, in the library's words (QVVisitModules, the values "config.*").
struct ConfigFacts {
  std::vector<ModuleFacts> modules;  // every module named, in load order
  std::string module_dirs;  // the folders searched, one a line, in order
  std::string library_version;
  std::string ignore_patterns;    // one a line
  std::string trace_file;         // "" when the trace is off
  bool running_counters = false;  // a report format uses %n, %e or %w
};

// NAME<tab>FULL_PATH lines of the loaded modules, in load order: what the
// fingerprint digests and the cache keeps.
std::string LoadedModuleLines(const ConfigFacts& facts);
// NAME<tab>FULL_PATH of every module named, where the module search finds
// it now (FULL_PATH "" when nowhere): what a checker without modules tells.
std::string FoundModuleLines(const ConfigFacts& facts);
// NAME<tab>TEXT lines of the loaded modules' versions, TEXT may be "".
std::string ModuleVersionLines(const ConfigFacts& facts);

// The items of a list value, one a line, each ended by "\n".
std::vector<std::string> ListItems(const std::string& text);

// A digest of everything besides a file that decides its check: the
// configuration file's bytes, each loaded module file (the checker's
// "config.modules": its name, full path, size and modification time) and
// this program's version. A cached outcome holds only while the digest is
// the same.
std::string CheckFingerprint(const std::string& config_path,
                             const std::string& modules);

// A checker's set-up as the cache keeps it, so that a later run can tell
// the fingerprint without loading the modules.
struct CheckSetup {
  std::string config;   // the configuration's absolute path
  std::string options;  // the run's options that change a verdict
  // CheckFingerprint of the configuration and modules, then options.
  std::string fingerprint;
  std::string module_dirs;  // the checker's "config.module-dirs"
  std::string modules;      // its LoadedModuleLines
};

// Whether a checker of the same configuration set up now would load the
// same module files: module_files, where the library's module search finds
// the configuration's modules now (FoundModuleLines of a checker without
// modules), are those the stored set-up loaded.
bool SameModulesWouldBeFound(const CheckSetup& setup,
                             const std::string& module_files);

// The fingerprint that a checker of config_path would give now, when the
// stored set-up shows it without loading a module (module_files as for
// SameModulesWouldBeFound); "" when it does not: the configuration's bytes
// differ, a module file changed or another one would be found.
std::string ConfirmedFingerprint(const CheckSetup& stored,
                                 const std::string& config_path,
                                 const std::string& module_files);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_CONFIG_FACTS_H_
