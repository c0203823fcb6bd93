// Set-up of a checker from its configuration file.
#include <string>

#include "api/checker.h"
#include "config/setup.h"
#include "errors/last_error.h"
#include "report/trace_log.h"

namespace qv {

// Both read failures return before any member but Config has changed. After that the order
// matters: the trace path first, then the module folders and patterns that loading uses, the
// formats and dump choices last.
int32_t CQuorveler::Configure(const char* path, ModuleLoading loading) {
  const int32_t read = Config.Read(path);
  if (read == CIniFile::kCannotOpen) {
    SaveError(nullptr, kErrorReadFault, Config.failure());
    return kErrorReadFault;
  }
  if (read != CIniFile::kRead) {
    SaveError(kInvalidIniFile, kErrorInvalidData, Config.failure());
    return kErrorInvalidData;
  }
  CheckerSetup setup = ReadSetup(Config, path);

  // Before the first trace line: where the trace goes.
  if (setup.trace_path) Trace.SetPath(*setup.trace_path);
  for (const std::string& directory : setup.dropped_module_dirs) {
    Trace.Line("ModPath entry %s dropped: its full path cannot be formed\n",
               directory.c_str());
  }
  ModuleDirs = std::move(setup.module_dirs);
  IgnorePatterns = std::move(setup.ignore_patterns);
  for (const ModuleEntry& module : setup.modules) {
    // Recorded under kNone too, so that the names stay known though no module is registered.
    NamedModules.insert(module.name);
    if (loading == ModuleLoading::kLoad) {
      ModuleSet.Register(module.name, module.patterns, Trace);
    }
  }

  // Runs under kNone as well, with nothing registered above. A failure ends the set-up before the
  // formats and dump choices are applied.
  const int32_t loaded =
      ModuleSet.Load(ModuleDirs, this, Run.module_section(), Trace);
  if (loaded != 0) return loaded;

  for (const FormatSetting& format : setup.formats) {
    SetReportFormat(format.id, format.text.c_str());
  }
  Run.SetDumpChoices(setup.dump);
  return 0;
}

}  // namespace qv
