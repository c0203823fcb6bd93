// ArchiveCheck: reads every member of an archive or compressed stream from
// the bytes the checker hands over, verifies their checksums and the
// archive's own structure, and reports what is damaged.
//
// Settings of its section:
//   MaxOutputBytes  decompressed bytes one archive may give, sparse holes
//                   included (default 68719476736, 64 GiB; 0 for no limit);
//                   more is reported as a bomb
//   MaxExpansion    decompressed bytes allowed per byte of archive (default
//                   0, no limit)
//   MaxMembers      members checked per archive (default 10000000)
//   TimeBudget      seconds one archive may take (default 600)
#include <archive.h>

#include <algorithm>
#include <string>

#include "archive_check.h"
#include "quorvel_module.h"

namespace {

class ArchiveCheck : public quorvel::Module {
 public:
  int32_t Init(TOConfig* config) override {
    quorvel::SettingReader reader(config, "ArchiveCheck");
    int32_t max_expansion = static_cast<int32_t>(settings_.max_expansion);
    int32_t max_members = static_cast<int32_t>(settings_.max_members);
    double max_output = static_cast<double>(settings_.max_output_bytes);
    double time_budget = settings_.time_budget_seconds;
    reader.Number("MaxOutputBytes", &max_output);
    reader.WholeNumber("MaxExpansion", &max_expansion);
    reader.WholeNumber("MaxMembers", &max_members);
    reader.Number("TimeBudget", &time_budget);
    if (!reader.problem().empty()) {
      return Refuse("%s", reader.problem().c_str());
    }
    // Beyond 2^63 bytes is no limit at all.
    settings_.max_output_bytes =
        max_output >= 9.2e18 ? 0
                             : static_cast<uint64_t>(std::max(max_output, 0.0));
    settings_.max_expansion = static_cast<uint64_t>(std::max(max_expansion, 0));
    settings_.max_members = static_cast<uint64_t>(std::max(max_members, 1));
    settings_.time_budget_seconds = std::max(time_budget, 0.001);
    return 1;
  }

  int32_t Identify(const unsigned char* data, size_t length, TOLogging* log,
                   TOConfig*) override {
    archive_check::CheckResult result;
    if (!archive_check::IdentifyArchive(data, length, &result))
      return quorvel::kNotIdentified;
    Describe(result, log);
    return quorvel::kIdentified;
  }

  int32_t Test(const unsigned char* data, size_t length, TOLogging* log,
               TOConfig*) override {
    const archive_check::CheckResult result =
        archive_check::CheckArchive(data, length, settings_);
    if (!result.format.empty()) Describe(result, log);
    bool problems = false;
    for (const archive_check::Finding& finding : result.findings) {
      switch (finding.level) {
        case archive_check::Finding::Level::kError:
          log->LogError("%s", finding.text.c_str());
          problems = true;
          break;
        case archive_check::Finding::Level::kWarning:
          log->LogWarning("%s", finding.text.c_str());
          problems = true;
          break;
        case archive_check::Finding::Level::kNote:
          log->LogMessage("%s", finding.text.c_str());
          break;
      }
    }
    return problems ? quorvel::kProblemsFound : quorvel::kPassed;
  }

 private:
  // Type text the format, D text the member count, V text the total size.
  static void Describe(const archive_check::CheckResult& result,
                       TOLogging* log) {
    log->SetTypeText("%s", result.format.c_str());
    log->SetDText("%llu member%s",
                  static_cast<unsigned long long>(result.members),
                  result.members == 1 ? "" : "s");
    log->SetVText("%llu bytes",
                  static_cast<unsigned long long>(result.total_size));
  }

  archive_check::Settings settings_;
};

const char* VersionText() {
  static const std::string text =
      std::string("ArchiveCheck " QUORVEL_MODULE_VERSION " (") +
      archive_version_string() + ")";
  return text.c_str();
}

}  // namespace

QUORVEL_EXPORT_MODULE(ArchiveCheck)
QUORVEL_EXPORT_MODULE_VERSION(VersionText())
