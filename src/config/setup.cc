#include "config/setup.h"

#include <string>

#include "common/text.h"
#include "platform/platform.h"
#include "quorvel.h"

namespace qv {

namespace {

constexpr char kMainSection[] = "Quorvel";
constexpr char kModulesSection[] = "Quorvel.Modules";
constexpr char kReportSection[] = "Quorvel.Report";
constexpr char kPatternSeparators[] = " ,;\t";

// Report format keys in the order in which set-up reads them.
struct FormatKey {
  const char* key;
  int32_t id;
};
constexpr FormatKey kFormatKeys[] = {
    {"Format.Report.Header", QV_FORMAT_REPORT_HEADER},
    {"Format.Report.Footer", QV_FORMAT_REPORT_FOOTER},
    {"Format.File.Header", QV_FORMAT_FILE_HEADER},
    {"Format.File.Footer", QV_FORMAT_FILE_FOOTER},
    {"Format.File.Message", QV_FORMAT_FILE_MESSAGE},
    {"Format.File.WarningHeader", QV_FORMAT_FILE_WARNING_HEADER},
    {"Format.File.WarningFooter", QV_FORMAT_FILE_WARNING_FOOTER},
    {"Format.File.Warning", QV_FORMAT_FILE_WARNING},
    {"Format.File.ErrorHeader", QV_FORMAT_FILE_ERROR_HEADER},
    {"Format.File.ErrorFooter", QV_FORMAT_FILE_ERROR_FOOTER},
    {"Format.File.Error", QV_FORMAT_FILE_ERROR},
    {"Format.File.DiagnosticHeader", QV_FORMAT_FILE_DIAGNOSTIC_HEADER},
    {"Format.File.DiagnosticFooter", QV_FORMAT_FILE_DIAGNOSTIC_FOOTER},
    {"Format.File.Diagnostic", QV_FORMAT_FILE_DIAGNOSTIC},
    {"Format.File.UnknownHeader", QV_FORMAT_FILE_UNKNOWN_HEADER},
    {"Format.File.UnknownFooter", QV_FORMAT_FILE_UNKNOWN_FOOTER},
    {"Format.File.Unknown", QV_FORMAT_FILE_UNKNOWN},
};

// On for "y" in either case and for exactly "t", "on" or "1".
bool ReadFlag(const CIniFile& config, const char* key, bool def) {
  const char* value = config.GetValue(kMainSection, key, def ? "1" : "0");
  const std::string text = value == nullptr ? "" : value;
  return EqualsNoCase(text.c_str(), "y") || text == "t" || text == "on" ||
         text == "1";
}

// The folder of the configuration file; empty when its full path cannot be
// formed.
std::string ConfigFolder(const char* path) {
  std::string full_config_path;
  if (!platform::FullPathName(path, "", &full_config_path)) return {};
  const size_t separator = platform::LastSeparator(full_config_path);
  if (separator == std::string::npos) return {};
  std::string config_dir = full_config_path.substr(0, separator);
  // The root directory keeps its separator.
  if (config_dir.empty() || config_dir.back() == ':') {
    config_dir = full_config_path.substr(0, separator + 1);
  }
  return config_dir;
}

}  // namespace

CheckerSetup ReadSetup(const CIniFile& config, const char* path) {
  CheckerSetup setup;
  const std::string config_dir = ConfigFolder(path);

  // A relative trace path is taken from the configuration's folder; one that
  // cannot be formed switches the trace off rather than write into the
  // current folder.
  if (const char* trace_file =
          config.GetValue(kMainSection, "TraceFile", nullptr)) {
    std::string full_trace_path;
    const bool formed =
        *trace_file != '\0' &&
        (!config_dir.empty() || platform::IsAbsolutePath(trace_file)) &&
        platform::FullPathName(trace_file, config_dir, &full_trace_path);
    setup.trace_path = formed ? full_trace_path : std::string();
  }

  const std::string mod_path = config.GetValue(kMainSection, "ModPath", ".");
  // An entry whose full path cannot be formed is dropped: searched as
  // written, a relative one would be taken from the host's current folder.
  // Without the configuration's own folder no relative entry can be formed.
  for (const std::string& directory : SplitList(mod_path, ";")) {
    std::string full;
    const bool formed =
        (!config_dir.empty() || platform::IsAbsolutePath(directory)) &&
        platform::FullPathName(directory, config_dir, &full);
    if (formed) {
      setup.module_dirs.push_back(std::move(full));
    } else {
      setup.dropped_module_dirs.push_back(directory);
    }
  }

  setup.ignore_patterns = SplitList(
      config.GetValue(kMainSection, "IgnoreExt", ""), kPatternSeparators);

  const int32_t module_count = config.GetKeyCount(kModulesSection);
  for (int32_t i = 0; i < module_count; ++i) {
    setup.modules.push_back(ModuleEntry{
        config.GetKeyName(kModulesSection, i),
        SplitList(config.GetKeyValue(kModulesSection, i), kPatternSeparators)});
  }

  for (const FormatKey& format : kFormatKeys) {
    setup.formats.push_back(FormatSetting{
        format.id, config.GetValue(kReportSection, format.key, "")});
  }
  setup.dump.successful = ReadFlag(config, "DumpSuccessful", false);
  setup.dump.warnings = ReadFlag(config, "DumpWarnings", true);
  setup.dump.errors = ReadFlag(config, "DumpErrors", true);
  setup.dump.unknown = ReadFlag(config, "DumpUnknown", true);
  setup.dump.diagnostic = ReadFlag(config, "DumpDiagnostic", true);
  return setup;
}

}  // namespace qv
