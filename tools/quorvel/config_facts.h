// What decides a cached verdict besides the file itself.
#ifndef QUORVEL_TOOLS_QUORVEL_CONFIG_FACTS_H_
#define QUORVEL_TOOLS_QUORVEL_CONFIG_FACTS_H_

#include <string>
#include <vector>

namespace quorvel_cli {

// What the program needs to know of the configuration that a checker
// accepted, in the library's words (its named values "config.*").
struct ConfigFacts {
  std::string modules;  // NAME<tab>FULL_PATH lines, in load order
  // NAME<tab>FULL_PATH of every module named, loaded or not, where the
  // module search finds it now (FULL_PATH "" when nowhere), in load order;
  // only from a checker without modules.
  std::string module_files;
  std::string module_dirs;       // the folders searched, one a line, in order
  std::string module_patterns;   // NAME<tab>PATTERN lines
  std::string module_revisions;  // NAME<tab>N lines
  std::string module_versions;   // NAME<tab>TEXT lines, TEXT may be ""
  std::string library_version;
  std::string ignore_patterns;    // one a line
  std::string trace_file;         // "" when the trace is off
  bool running_counters = false;  // a report format uses %n, %e or %w
};

// One module of ConfigFacts, its lines gathered.
struct ModuleFacts {
  std::string name;
  std::string path;
  std::string revision;               // "?" when the checker gave none
  std::string version;                // "" when the module gives none
  std::vector<std::string> patterns;  // in the checker's order
};

// The modules of facts, in load order: the one reading of their lines.
std::vector<ModuleFacts> ModulesOf(const ConfigFacts& facts);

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
  std::string modules;      // its "config.modules"
};

// Whether a checker of the same configuration set up now would load the
// same module files: module_files, where the library's module search finds
// the configuration's modules now (a checker's "config.module-files"), are
// those the stored set-up loaded.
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
