// CQuorveler: the checker behind every handle. Its first base is the
// TOConfig handed to modules (so the handle is also that interface), its
// second the TOLogging. Members are declared in the order in which they are
// created and destroyed.
#ifndef QUORVEL_API_CHECKER_H_
#define QUORVEL_API_CHECKER_H_

#include <array>
#include <cstdarg>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "config/ini_file.h"
#include "config/section_view.h"
#include "driver/file_status.h"
#include "modules/module_set.h"
#include "platform/platform.h"
#include "quorvel.h"
#include "report/formats.h"
#include "report/output.h"
#include "report/trace_log.h"

namespace qv {

// One report line of the module call in progress.
struct ReportEntry {
  int32_t Kind;
  std::string Text;
};

class CQuorveler final : public TOConfig, public TOLogging {
 public:
  CQuorveler();
  // The only virtual operation of its own: its slot follows the eleven
  // TOConfig operations in the first table.
  virtual ~CQuorveler();

  // TOConfig: the module's own section, the test mode and the file.
  int32_t GetPartialTestMode() override;
  int32_t HasKey(const char* key) override;
  int32_t GetBool(const char* key, int32_t def) override;
  int32_t GetInteger(const char* key, uint32_t def) override;
  double GetFloat(const char* key, float def) override;
  const char* GetString(const char* key, const char* def) override;
  FILETIME GetDateTime(const char* key, const FILETIME* def) override;
  int32_t GetKeyCount() override;
  int32_t GetKeyAt(uint32_t index, const char** key,
                   const char** value) override;
  const _TO_FILE_INFORMATION* GetFileInfo() override;
  const char* GetFileName() override;

  // TOLogging: what the module reports.
  void SetTypeText(const char* format, ...) override;
  void SetDText(const char* format, ...) override;
  void SetVText(const char* format, ...) override;
  void LogMessage(const char* format, ...) override;
  void LogWarning(const char* format, ...) override;
  void LogError(const char* format, ...) override;

  // Set-up from the configuration file; 0 or a platform error code.
  int32_t Configure(const char* path);

  // Testing and identification.
  // length may reach past 4 GiB; only modules that read 64-bit lengths are
  // then called.
  int TestData(const char* name, const unsigned char* data, size_t length,
               const _TO_FILE_INFORMATION* info);
  int IdentifyData(const char* name, const unsigned char* data, size_t length,
                   const _TO_FILE_INFORMATION* info, const char** answer);
  void BeginModule(const std::string& module_name);

  // Per-file report assembly.
  void FinishModuleReport(int32_t result);
  // The report of a module that cannot take the file (4 GiB and more).
  void ReportModuleNotCalled();
  void ReportUnmatchedFile();
  void WriteReportEntries();

  // The status of the latest file, and the failed open of QVTestFile.
  const FileStatus& file_status() const { return Status; }
  void RecordOpenFailure(uint32_t code);
  // A named fact for hosts (QVGetValue); null for an unknown name.
  const char* Value(const std::string& name);

  // Report formats and output.
  int SetReportFormat(int32_t id, const char* text) {
    return Formats.Set(id, text);
  }
  // Whether any format shows %n, %e or %w.
  bool UsesRunningCounters() const { return Formats.UsesRunningCounters(); }
  const std::string& Format(int32_t id) const { return Formats.Get(id); }
  std::string ExpandFormat(const std::string& format,
                           const char* message_format, va_list* message_args) {
    return qv::ExpandFormat(format, Facts(), message_format, message_args);
  }
  int SetOutputWriter(TOLogWriter* writer) { return Output.SetWriter(writer); }
  int SetOutputFileHandle(void* handle) { return Output.SetFileHandle(handle); }
  int SetOutputFile(const char* path, int append) {
    return Output.SetFile(path, append);
  }
  int WriteReportHeader();
  int WriteReportFooter();
  int WriteLine(int32_t kind, const char* text) {
    return Output.WriteLine(kind, text);
  }

  void SetFullTestMode(int full) { PartialTestMode = full == 0 ? 1 : 0; }
  unsigned long error_count() const { return ErrorCount; }
  unsigned long warning_count() const { return WarningCount; }
  unsigned long file_count() const { return FileCount; }
  unsigned long last_error_count() const { return LastErrorCount; }
  unsigned long last_warning_count() const { return LastWarningCount; }

 private:
  // Tests and fuzz targets read the set-up and the module state through it.
  friend class CheckerInspector;

  // The calling module's section, as TOConfig reads it.
  CSectionView Section() const { return CSectionView(Config, ModuleSection); }
  void AddHeader(int32_t id);
  void AddFooter(int32_t id);
  void AddDiagnostic(const std::string& text);
  void AddEntry(int32_t kind, const char* format, va_list args);
  ReportFacts Facts() const {
    return ReportFacts{CurrentFile, CurrentFileInfo, ModuleSection,
                       TypeText,    DText,           VText,
                       ErrorCount,  WarningCount,    FileCount};
  }
  bool ConfigValue(const std::string& name, std::string* text) const;
  bool FileValue(const std::string& name, std::string* text) const;

  CIniFile Config;
  // The modules and their patterns; released next to last.
  CModuleSet ModuleSet;
  std::vector<std::string> IgnorePatterns;
  CReportFormats Formats;
  bool DumpSuccessful = false;
  bool DumpWarnings = true;
  bool DumpErrors = true;
  bool DumpUnknown = true;
  bool DumpDiagnostic = true;
  CReportOutput Output;
  std::string ModuleSection;
  std::string CurrentFile;
  _TO_FILE_INFORMATION CurrentFileInfo{};
  int32_t PartialTestMode = 1;
  std::vector<std::string> ModuleDirs;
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
  platform::CalendarTime LocalTime;
  TraceWriter Trace;
  FileStatus Status;
  // Texts handed out by Value: "config.*" ones live as long as the checker,
  // "file.*" ones until the next file.
  std::map<std::string, std::string> ConfigValues;
  std::map<std::string, std::string> FileValues;
};

}  // namespace qv

#endif  // QUORVEL_API_CHECKER_H_
