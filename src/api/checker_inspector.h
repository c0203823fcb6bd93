// What tests and fuzz targets read of a checker beyond the exports: the
// results of set-up and the report entries of the module call in progress.
// Not part of the library's own code paths.
#ifndef QUORVEL_API_CHECKER_INSPECTOR_H_
#define QUORVEL_API_CHECKER_INSPECTOR_H_

#include <list>
#include <string>
#include <vector>

#include "api/checker.h"
#include "common/text.h"
#include "driver/run_inspector.h"

namespace qv {

class CheckerInspector {
 public:
  static CFileRun& run(CQuorveler& c) { return c.Run; }
  static const std::vector<std::string>& module_dirs(const CQuorveler& c) {
    return c.ModuleDirs;
  }
  static const std::vector<std::string>& ignore_patterns(const CQuorveler& c) {
    return c.IgnorePatterns;
  }
  static const CModuleSet::PatternMap& pattern_modules(const CQuorveler& c) {
    return c.ModuleSet.pattern_modules();
  }
  static const std::list<ReportEntry>& report_entries(const CQuorveler& c) {
    return RunInspector::report_entries(c.Run);
  }
  static bool dump_flag(const CQuorveler& c, const char* key) {
    const DumpChoices& dump = RunInspector::dump_choices(c.Run);
    if (EqualsNoCase(key, "DumpSuccessful")) return dump.successful;
    if (EqualsNoCase(key, "DumpWarnings")) return dump.warnings;
    if (EqualsNoCase(key, "DumpErrors")) return dump.errors;
    if (EqualsNoCase(key, "DumpUnknown")) return dump.unknown;
    return dump.diagnostic;
  }
};

}  // namespace qv

#endif  // QUORVEL_API_CHECKER_INSPECTOR_H_
