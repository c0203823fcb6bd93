// Testing one file: ignore patterns, the matching modules, their reports.
#include "driver/file_run.h"

#include "errors/module_exception.h"
#include "platform/platform.h"
#include "report/trace_log.h"

namespace qv {

namespace {

bool MatchesAnyPattern(const std::vector<std::string>& patterns,
                       const char* name) {
  for (const std::string& pattern : patterns) {
    if (platform::MatchesSpec(name, pattern.c_str())) return true;
  }
  return false;
}

constexpr uint64_t kLargeFileLength = uint64_t{1} << 32;

uint64_t RecordSize(const _TO_FILE_INFORMATION& info) {
  return (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

// Whether the module may be handed these bytes. The slots carry 32 bits: a
// file of 4 GiB and more needs a module that reads the full length from the
// record, and such a module reads it whenever the slot holds the record's
// low half, so the record must then describe these very bytes.
bool CanTakeFile(const CTestModule& module, size_t length,
                 const _TO_FILE_INFORMATION& info) {
  if (length >= kLargeFileLength) {
    return module.TakesLargeFiles() && RecordSize(info) == length;
  }
  const bool misread = module.TakesLargeFiles() && info.nFileSizeHigh != 0 &&
                       info.nFileSizeLow == length;
  return !misread;
}

}  // namespace

int CFileRun::TestData(const char* name, const unsigned char* data,
                       size_t length, const _TO_FILE_INFORMATION* info) {
  Trace.Line("Testing %s\n", name);
  LastErrorCount = 0;
  LastWarningCount = 0;
  Status = FileStatus{};
  if (MatchesAnyPattern(IgnorePatterns, name)) {
    Status.outcome = QV_FILE_IGNORED;
    return 1;
  }

  ++FileCount;
  CurrentFile = name;
  CurrentFileInfo = *info;

  bool matched = false;
  for (const auto& [pattern, module_names] : Modules.pattern_modules()) {
    Trace.Line("   Try match %s\n", pattern.c_str());
    if (!platform::MatchesSpec(name, pattern.c_str())) continue;
    Trace.Line("      Matching %s\n", pattern.c_str());
    matched = true;
    for (const std::string& module_name : module_names) {
      const CTestModule& module = Modules.modules().at(module_name);
      BeginModule(module_name);
      if (!CanTakeFile(module, length, *info)) {
        Trace.Line("      Not calling %s: 4 GiB or more\n",
                   module_name.c_str());
        Status.not_called.push_back(module_name);
        ReportModuleNotCalled();
        continue;
      }
      Trace.Line("      Testing with %s\n", module_name.c_str());
      const int32_t result = CallModule([&] {
        return module.object()->Test(data, static_cast<uint32_t>(length),
                                     &ModuleLogging, &ModuleConfig);
      });
      Status.AddRun(module_name, result, FileHasError != 0,
                    FileHasWarning != 0);
      FinishModuleReport(result);
    }
  }
  Status.outcome = matched ? QV_FILE_TESTED : QV_FILE_UNKNOWN_TYPE;
  if (!matched) ReportUnmatchedFile();
  return 1;
}

void CFileRun::RecordOpenFailure(uint32_t code) {
  Status = FileStatus{};
  Status.outcome = QV_FILE_NOT_OPENED;
  Status.open_error = code;
}

void CFileRun::BeginModule(const std::string& module_name) {
  FileHasError = 0;
  FileHasWarning = 0;
  TypeText.clear();
  DText.clear();
  VText.clear();
  ReportEntries.clear();
  if (!module_name.empty()) {
    ModuleSection = platform::PathStripToSectionName(module_name);
  }
}

int CFileRun::IdentifyData(const char* name, const unsigned char* data,
                           size_t length, const _TO_FILE_INFORMATION* info,
                           const char** answer) {
  CurrentFile = name;
  CurrentFileInfo = *info;
  for (const auto& [module_name, module] : Modules.modules()) {
    if (!CanTakeFile(module, length, *info)) continue;
    BeginModule(module_name);
    // C++17 lambdas cannot capture a structured binding (clang refuses).
    auto& identifying = module;
    const int32_t result = CallModule([&] {
      return identifying.object()->Identify(data, static_cast<uint32_t>(length),
                                            &ModuleLogging, &ModuleConfig);
    });
    if (result == 0 && !TypeText.empty()) {
      *answer = TypeText.c_str();
      return 1;
    }
  }
  return 0;
}

}  // namespace qv
