// The run of a checker: the file under test and its record, the counters,
// the state of the module call in progress, the assembly of its report and
// the status of the latest file.
#ifndef QUORVEL_DRIVER_FILE_RUN_H_
#define QUORVEL_DRIVER_FILE_RUN_H_

#include <cstdarg>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "config/setup.h"
#include "driver/file_status.h"
#include "loader/module_set.h"
#include "quorvel.h"
#include "report/formats.h"
#include "report/output.h"
#include "report/trace_log.h"

namespace qv {

// One report line of the module call in progress. A message, warning or
// error also keeps the module's own words and the module's section name,
// which a host reads with QVGetValue("line.message") and ("line.module")
// while the line is written; both are empty for the lines around them.
struct ReportEntry {
  int32_t Kind;
  std::string Text;
  std::string Message;
  std::string Module;
};

class CFileRun {
 public:
  // The components are the checker's and outlive the run; config and
  // logging are what the modules are handed.
  CFileRun(const CModuleSet& modules,
           const std::vector<std::string>& ignore_patterns,
           const CReportFormats& formats, CReportOutput& output,
           const TraceWriter& trace, TOConfig& config, TOLogging& logging)
      : Modules(modules),
        IgnorePatterns(ignore_patterns),
        Formats(formats),
        Output(output),
        Trace(trace),
        ModuleConfig(config),
        ModuleLogging(logging) {}
  CFileRun(const CFileRun&) = delete;
  CFileRun& operator=(const CFileRun&) = delete;

  // length may reach past 4 GiB; only modules that read 64-bit lengths are
  // then called.
  int TestData(const char* name, const unsigned char* data, size_t length,
               const _TO_FILE_INFORMATION* info);
  int IdentifyData(const char* name, const unsigned char* data, size_t length,
                   const _TO_FILE_INFORMATION* info, const char** answer);
  // The failed open of a file to test.
  void RecordOpenFailure(uint32_t code);
  // QVSetMemberWalk: null turns the walk off.
  void SetMemberWalk(const QV_MEMBER_WALK* walk);
  // QVSetReportTime: none returns %y and %z to the clock.
  void SetReportTime(std::optional<uint64_t> time) { ReportTime = time; }
  // QVSetTestByContent: a file whose name no pattern claims is tested by the
  // module that recognises its content.
  void SetTestByContent(bool on) { TestByContent = on; }
  // Clears the state of a module call; an empty name keeps the section.
  void BeginModule(const std::string& module_name);

  // Per-file report assembly.
  void FinishModuleReport(int32_t result);
  // The report of a module that cannot take the file (4 GiB and more).
  void ReportModuleNotCalled();
  void ReportUnmatchedFile();
  void WriteReportEntries();

  // What the module reports through TOLogging.
  void SetTypeText(const char* format, va_list args);
  void SetDText(const char* format, va_list args);
  void SetVText(const char* format, va_list args);
  void LogMessage(const char* format, va_list args);
  void LogWarning(const char* format, va_list args);
  void LogError(const char* format, va_list args);

  std::string ExpandFormat(const std::string& format,
                           const char* message_format,
                           va_list* message_args) const {
    return qv::ExpandFormat(format, Facts(), message_format, message_args);
  }

  void SetDumpChoices(const DumpChoices& choices) { Dump = choices; }
  // Set before each module's Init as well, so that its section is read.
  std::string* module_section() { return &ModuleSection; }
  const std::string& module_section() const { return ModuleSection; }
  const std::string& file_name() const { return CurrentFile; }
  const _TO_FILE_INFORMATION& file_info() const { return CurrentFileInfo; }
  const FileStatus& file_status() const { return Status; }
  // The entry being handed to the output, null between lines.
  const ReportEntry* line_in_writing() const { return LineInWriting; }
  uint32_t error_count() const { return ErrorCount; }
  uint32_t warning_count() const { return WarningCount; }
  uint32_t file_count() const { return FileCount; }
  uint32_t last_error_count() const { return LastErrorCount; }
  uint32_t last_warning_count() const { return LastWarningCount; }

 private:
  // Tests read the report entries and the dump choices through it.
  friend class RunInspector;

  ReportFacts Facts() const {
    return ReportFacts{
        CurrentFile, CurrentFileInfo, ModuleSection, TypeText,  DText,
        VText,       ErrorCount,      WarningCount,  FileCount, ReportTime};
  }
  void AddHeader(int32_t id);
  void AddFooter(int32_t id);
  void AddDiagnostic(const std::string& text);
  void AddEntry(int32_t kind, const char* format, va_list args);

  // The state of the file under test, which a host's test of a member during
  // a member walk replaces; the counters of the whole run stay.
  struct FileState {
    std::string ModuleSection;
    std::string CurrentFile;
    _TO_FILE_INFORMATION CurrentFileInfo{};
    uint32_t LastErrorCount = 0;
    uint32_t LastWarningCount = 0;
    int32_t FileHasError = 0;
    int32_t FileHasWarning = 0;
    std::string TypeText;
    std::string DText;
    std::string VText;
    std::list<ReportEntry> ReportEntries;
    FileStatus Status;
    std::optional<QV_MEMBER_WALK> MemberWalk;
  };
  FileState TakeFileState();
  void RestoreFileState(FileState&& state);
  // One module's test of the file and its report; *walked says whether a
  // module has walked the file's members already. A lead message, when
  // there is one, comes first among the module's lines.
  void RunModule(const std::string& module_name, const CTestModule& module,
                 const unsigned char* data, size_t length,
                 const _TO_FILE_INFORMATION& info, bool* walked,
                 const std::string& lead_message = "");
  // The test of a file whose name no pattern claims by the first module (in
  // name order, as identification asks them) that recognises its content,
  // with a message that says which and why. False when none does.
  bool TestByItsContent(const unsigned char* data, size_t length,
                        const _TO_FILE_INFORMATION& info, bool* walked);
  // One module's test of the file with its member walk.
  struct WalkFrame;
  int32_t TestWithMemberWalk(const CTestModule& module,
                             const unsigned char* data, size_t length);
  static int VisitMember(void* context, const QV_MEMBER* member);

  const CModuleSet& Modules;
  const std::vector<std::string>& IgnorePatterns;
  const CReportFormats& Formats;
  CReportOutput& Output;
  const TraceWriter& Trace;
  TOConfig& ModuleConfig;
  TOLogging& ModuleLogging;
  bool TestByContent = false;

  DumpChoices Dump;
  std::string ModuleSection;
  std::string CurrentFile;
  _TO_FILE_INFORMATION CurrentFileInfo{};
  uint32_t ErrorCount = 0;
  uint32_t WarningCount = 0;
  uint32_t FileCount = 0;
  uint32_t LastErrorCount = 0;
  uint32_t LastWarningCount = 0;
  int32_t FileHasError = 0;
  int32_t FileHasWarning = 0;
  std::string TypeText;
  std::string DText;
  std::string VText;
  std::list<ReportEntry> ReportEntries;
  FileStatus Status;
  // The host's member walk, while one is set.
  std::optional<QV_MEMBER_WALK> MemberWalk;
  // The moment that %y and %z show, while the host fixes one.
  std::optional<uint64_t> ReportTime;
  const ReportEntry* LineInWriting = nullptr;
};

}  // namespace qv

#endif  // QUORVEL_DRIVER_FILE_RUN_H_
