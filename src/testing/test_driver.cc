// Testing one file: ignore patterns, the matching modules, their reports.
#include "api/checker.h"
#include "platform/platform.h"
#include "report/trace_log.h"

namespace qv {

namespace {

// An empty list matches no name, so nothing is ignored then.
bool MatchesAnyPattern(const std::vector<std::string>& patterns,
                       const char* name) {
  for (const std::string& pattern : patterns) {
    if (platform::MatchesSpec(name, pattern.c_str())) return true;
  }
  return false;
}

}  // namespace

int CQuorveler::TestData(const char* name, const unsigned char* data,
                         uint32_t length, const _TO_FILE_INFORMATION* info) {
  TraceLog("Testing %s\n", name);
  // Reset before the ignore check, so that an ignored file reads as zero errors and warnings
  // instead of the previous file's counts.
  LastErrorCount = 0;
  LastWarningCount = 0;
  // An ignored file also returns 1, but it is not counted in FileCount.
  if (MatchesAnyPattern(IgnorePatterns, name)) return 1;

  ++FileCount;
  CurrentFile = name;
  CurrentFileInfo = *info;

  bool matched = false;
  for (const auto& [pattern, module_names] : PatternModules) {
    TraceLog("   Try match %s\n", pattern.c_str());
    if (!platform::MatchesSpec(name, pattern.c_str())) continue;
    TraceLog("      Matching %s\n", pattern.c_str());
    matched = true;
    for (const std::string& module_name : module_names) {
      // at() throws for an unknown name, so each module listed under a pattern needs its entry in
      // Modules.
      TestObject* object = Modules.at(module_name).object();
      BeginModule(module_name);
      TraceLog("      Testing with %s\n", module_name.c_str());
      const int32_t result = object->Test(data, length, this, this);
      FinishModuleReport(result);
    }
  }
  if (!matched) ReportUnmatchedFile();
  return 1;
}

// Drops what the previous module left. The two Last counters stay, because they cover all modules
// run on one file.
void CQuorveler::BeginModule(const std::string& module_name) {
  FileHasError = 0;
  FileHasWarning = 0;
  TypeText.clear();
  DText.clear();
  VText.clear();
  ReportEntries.clear();
  LocalTime = platform::LocalClock();
  if (!module_name.empty()) {
    ModuleSection = platform::PathStripToSectionName(module_name);
  }
}

int CQuorveler::IdentifyData(const char* name, const unsigned char* data,
                             uint32_t length,
                             const _TO_FILE_INFORMATION* info,
                             const char** answer) {
  CurrentFile = name;
  CurrentFileInfo = *info;
  for (auto& [module_name, module] : Modules) {
    BeginModule(module_name);
    const int32_t result = module.object()->Identify(data, length, this, this);
    // The first module that returns 0 and leaves a type text wins; later ones are not asked. The
    // answer points into TypeText, so it holds only until that string is next changed.
    if (result == 0 && !TypeText.empty()) {
      *answer = TypeText.c_str();
      return 1;
    }
  }
  return 0;
}

}  // namespace qv
