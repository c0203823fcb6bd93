// Testing one file: ignore patterns, the matching modules, their reports.
#include "driver/file_run.h"

#include <cstddef>
#include <cstring>
#include <utility>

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
  // The members of one file are handed over once.
  bool walked = false;
  for (const auto& [pattern, module_names] : Modules.pattern_modules()) {
    Trace.Line("   Try match %s\n", pattern.c_str());
    if (!platform::MatchesSpec(name, pattern.c_str())) continue;
    Trace.Line("      Matching %s\n", pattern.c_str());
    matched = true;
    for (const std::string& module_name : module_names) {
      RunModule(module_name, Modules.modules().at(module_name), data, length,
                *info, &walked);
    }
  }
  if (!matched && TestByContent)
    matched = TestByItsContent(data, length, *info, &walked);
  Status.outcome = matched ? QV_FILE_TESTED : QV_FILE_UNKNOWN_TYPE;
  if (!matched) ReportUnmatchedFile();
  return 1;
}

void CFileRun::RunModule(const std::string& module_name,
                         const CTestModule& module, const unsigned char* data,
                         size_t length, const _TO_FILE_INFORMATION& info,
                         bool* walked, const std::string& lead_message) {
  BeginModule(module_name);
  if (!lead_message.empty()) {
    // Plain text: no printf arguments follow. The line is the checker's,
    // not a module's words.
    ReportEntries.push_back(
        ReportEntry{QV_FORMAT_FILE_MESSAGE,
                    ExpandFormat(Formats.Get(QV_FORMAT_FILE_MESSAGE),
                                 lead_message.c_str(), nullptr),
                    "", ""});
  }
  if (!CanTakeFile(module, length, info)) {
    Trace.Line("      Not calling %s: 4 GiB or more\n", module_name.c_str());
    Status.not_called.push_back(module_name);
    ReportModuleNotCalled();
    return;
  }
  Trace.Line("      Testing with %s\n", module_name.c_str());
  const bool walk = MemberWalk && module.member_walk() != nullptr && !*walked;
  *walked = *walked || walk;
  const int32_t result = CallModule([&] {
    return walk ? TestWithMemberWalk(module, data, length)
                : module.object()->Test(data, static_cast<uint32_t>(length),
                                        &ModuleLogging, &ModuleConfig);
  });
  Status.AddRun(module_name, result, FileHasError != 0, FileHasWarning != 0);
  FinishModuleReport(result);
}

bool CFileRun::TestByItsContent(const unsigned char* data, size_t length,
                                const _TO_FILE_INFORMATION& info,
                                bool* walked) {
  for (const auto& [module_name, module] : Modules.modules()) {
    if (!CanTakeFile(module, length, info)) continue;
    BeginModule(module_name);
    auto& identifying = module;
    const int32_t answer = CallModule([&] {
      return identifying.object()->Identify(data, static_cast<uint32_t>(length),
                                            &ModuleLogging, &ModuleConfig);
    });
    if (answer != 0 || TypeText.empty()) continue;
    const std::string why = "tested by " + module_name +
                            " for its content: no module's patterns claim "
                            "the name, and " +
                            module_name + " recognises it as " + TypeText;
    Trace.Line("      %s\n", why.c_str());
    Status.chosen_by_content = module_name;
    Status.content_type = TypeText;
    RunModule(module_name, module, data, length, info, walked, why);
    return true;
  }
  return false;
}

void CFileRun::RecordOpenFailure(uint32_t code) {
  Status = FileStatus{};
  Status.outcome = QV_FILE_NOT_OPENED;
  Status.open_error = code;
}

void CFileRun::SetMemberWalk(const QV_MEMBER_WALK* walk) {
  if (walk == nullptr) {
    MemberWalk.reset();
  } else {
    MemberWalk = *walk;
  }
}

struct CFileRun::WalkFrame {
  CFileRun* run;
  QV_MEMBER_WALK host;
  std::string walker;
};

int32_t CFileRun::TestWithMemberWalk(const CTestModule& module,
                                     const unsigned char* data, size_t length) {
  WalkFrame frame{this, *MemberWalk, ModuleSection};
  QV_MEMBER_WALK walk = *MemberWalk;
  walk.visitor = &CFileRun::VisitMember;
  walk.context = &frame;
  Trace.Line("      Walking the members with %s\n", ModuleSection.c_str());
  return module.member_walk()(module.object(), data, length, &ModuleLogging,
                              &ModuleConfig, &walk);
}

int CFileRun::VisitMember(void* context, const QV_MEMBER* member) {
  const WalkFrame& frame = *static_cast<const WalkFrame*>(context);
  // A record without the fields that the module fills is no member.
  constexpr size_t kFilledByModule = offsetof(QV_MEMBER, walker);
  if (member == nullptr || member->struct_size < kFilledByModule ||
      frame.host.visitor == nullptr) {
    return 1;
  }
  QV_MEMBER copy{};
  std::memcpy(&copy, member, kFilledByModule);
  copy.struct_size = sizeof copy;
  if (copy.name == nullptr) copy.name = "";
  if (copy.reason == nullptr) copy.reason = "";
  copy.walker = frame.walker.c_str();
  // The host may test the member on this checker: the archive's test goes
  // on afterwards as if nothing had happened in between.
  CFileRun& run = *frame.run;
  struct Restore {
    CFileRun& run;
    FileState saved;
    ~Restore() { run.RestoreFileState(std::move(saved)); }
  } restore{run, run.TakeFileState()};
  return frame.host.visitor(frame.host.context, &copy);
}

CFileRun::FileState CFileRun::TakeFileState() {
  return FileState{ModuleSection,
                   CurrentFile,
                   CurrentFileInfo,
                   LastErrorCount,
                   LastWarningCount,
                   FileHasError,
                   FileHasWarning,
                   std::move(TypeText),
                   std::move(DText),
                   std::move(VText),
                   std::move(ReportEntries),
                   Status,
                   MemberWalk};
}

void CFileRun::RestoreFileState(FileState&& state) {
  ModuleSection = std::move(state.ModuleSection);
  CurrentFile = std::move(state.CurrentFile);
  CurrentFileInfo = state.CurrentFileInfo;
  LastErrorCount = state.LastErrorCount;
  LastWarningCount = state.LastWarningCount;
  FileHasError = state.FileHasError;
  FileHasWarning = state.FileHasWarning;
  TypeText = std::move(state.TypeText);
  DText = std::move(state.DText);
  VText = std::move(state.VText);
  ReportEntries = std::move(state.ReportEntries);
  Status = std::move(state.Status);
  MemberWalk = state.MemberWalk;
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
