// CQuorveler: the checker behind every handle, a facade over its
// components. Its first base is the TOConfig handed to modules (so the
// handle is also that interface), its second the TOLogging; both forward to
// the configuration and the run. Members are declared in the order in which
// they are created and destroyed.
#ifndef QUORVEL_API_CHECKER_H_
#define QUORVEL_API_CHECKER_H_

#include <cstdarg>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/ini_file.h"
#include "config/section_view.h"
#include "driver/file_run.h"
#include "driver/file_status.h"
#include "loader/module_set.h"
#include "quorvel.h"
#include "report/formats.h"
#include "report/output.h"
#include "report/trace_log.h"

namespace qv {

// What a checker knows of one module its configuration names.
struct ModuleFacts {
  std::string name;
  std::string path;        // of the loaded file; "" when not loaded
  std::string found_path;  // where the module search finds it now, or ""
  uint32_t revision = 0;   // 0 when not loaded
  std::string version;
  std::vector<std::string> patterns;  // in the checker's order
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

  // Set-up from the configuration file; 0 or a platform error code. A
  // checker without modules registers and loads none of those it names.
  enum class ModuleLoading { kLoad, kNone };
  int32_t Configure(const char* path,
                    ModuleLoading loading = ModuleLoading::kLoad);

  // Testing and identification, by the run. Each clears the "file.*" values
  // handed out for the previous file; a test clears them once more at its
  // end, since the host may have read those of a member during a member
  // walk.
  int TestData(const char* name, const unsigned char* data, size_t length,
               const _TO_FILE_INFORMATION* info) {
    FileValues.clear();
    const int result = Run.TestData(name, data, length, info);
    FileValues.clear();
    return result;
  }
  int IdentifyData(const char* name, const unsigned char* data, size_t length,
                   const _TO_FILE_INFORMATION* info, const char** answer) {
    FileValues.clear();
    return Run.IdentifyData(name, data, length, info, answer);
  }
  // The failed open of QVTestFile.
  void RecordOpenFailure(uint32_t code) {
    FileValues.clear();
    Run.RecordOpenFailure(code);
  }

  // QVSetMemberWalk.
  void SetMemberWalk(const QV_MEMBER_WALK* walk) { Run.SetMemberWalk(walk); }
  // QVSetReportTime.
  void SetReportTime(std::optional<uint64_t> time) { Run.SetReportTime(time); }
  // QVSetTestByContent.
  void SetTestByContent(bool on) { Run.SetTestByContent(on); }

  // QVSetTraceFile: every trace line goes to full_path from now on; "" turns
  // the trace off. The text of "config.trace-file" handed out before goes.
  void SetTracePath(std::string full_path) {
    Trace.SetPath(std::move(full_path));
    ConfigValues.erase("config.trace-file");
  }

  // The status of the latest file.
  const FileStatus& file_status() const { return Run.file_status(); }
  // A named fact for hosts (QVGetValue); null for an unknown name.
  const char* Value(const std::string& name);
  // The modules the configuration names, in load order (QVVisitModules).
  std::vector<ModuleFacts> ModulesInLoadOrder() const;

  // Report formats and output.
  int SetReportFormat(int32_t id, const char* text) {
    return Formats.Set(id, text);
  }
  // Whether any format shows %n, %e or %w.
  bool UsesRunningCounters() const { return Formats.UsesRunningCounters(); }
  const std::string& Format(int32_t id) const { return Formats.Get(id); }
  std::string ExpandFormat(const std::string& format,
                           const char* message_format, va_list* message_args) {
    return Run.ExpandFormat(format, message_format, message_args);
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
  unsigned long error_count() const { return Run.error_count(); }
  unsigned long warning_count() const { return Run.warning_count(); }
  unsigned long file_count() const { return Run.file_count(); }
  unsigned long last_error_count() const { return Run.last_error_count(); }
  unsigned long last_warning_count() const { return Run.last_warning_count(); }

 private:
  // Tests and fuzz targets read the set-up and the module state through it.
  friend class CheckerInspector;

  // The calling module's section, as TOConfig reads it.
  CSectionView Section() const {
    return CSectionView(Config, Run.module_section());
  }
  bool ConfigValue(const std::string& name, std::string* text) const;
  bool FileValue(const std::string& name, std::string* text) const;

  CIniFile Config;
  // The modules and their patterns; released next to last.
  CModuleSet ModuleSet;
  std::vector<std::string> IgnorePatterns;
  CReportFormats Formats;
  CReportOutput Output;
  TraceWriter Trace;
  std::vector<std::string> ModuleDirs;
  // The modules the configuration names, loaded or not, in load order.
  std::set<std::string, NoCaseLess> NamedModules;
  int32_t PartialTestMode = 1;
  CFileRun Run;
  // Texts handed out by Value: "config.*" ones live as long as the checker,
  // "file.*" ones until the next file.
  std::map<std::string, std::string> ConfigValues;
  std::map<std::string, std::string> FileValues;
};

}  // namespace qv

#endif  // QUORVEL_API_CHECKER_H_
