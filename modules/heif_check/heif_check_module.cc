// HeifCheck: reads HEIF files (HEIC, AVIF) from the bytes the checker
// hands over: their top-level boxes walked, then every top-level image,
// thumbnail, depth and auxiliary image decoded with libheif.
//
// Settings of its section:
//   MaxErrors  findings reported one by one (default 30); the rest are
//              summed up in one line per level
//
// Partial test mode checks whole files too: a photo's images are few, and
// each one is decoded whole or not at all.
#include <libheif/heif.h>

#include <algorithm>
#include <string>

#include "heif_check.h"
#include "quorvel_module.h"

namespace {

class HeifCheck : public quorvel::Module {
 public:
  int32_t Init(TOConfig* config) override {
    quorvel::SettingReader reader(config, "HeifCheck");
    int32_t max_findings = static_cast<int32_t>(settings_.max_findings);
    reader.WholeNumber("MaxErrors", &max_findings);
    if (!reader.problem().empty()) {
      return Refuse("%s", reader.problem().c_str());
    }
    settings_.max_findings = static_cast<size_t>(std::max(max_findings, 1));
    return 1;
  }

  int32_t Identify(const unsigned char* data, size_t length, TOLogging* log,
                   TOConfig*) override {
    const std::string kind = heif_check::KindOf(data, length);
    if (kind.empty()) return quorvel::kNotIdentified;
    log->SetTypeText("%s image", kind.c_str());
    return quorvel::kIdentified;
  }

  int32_t Test(const unsigned char* data, size_t length, TOLogging* log,
               TOConfig*) override {
    const heif_check::CheckResult result =
        heif_check::CheckHeif(data, length, settings_);
    if (!result.kind.empty()) {
      log->SetTypeText("%s image", result.kind.c_str());
      if (!result.size.empty()) {
        log->SetDText("%s, %zu image%s decoded", result.size.c_str(),
                      result.images, result.images == 1 ? "" : "s");
      }
    }
    // The check kept its findings to MaxErrors itself.
    return quorvel::ReportFindings(result.findings, log);
  }

 private:
  heif_check::Settings settings_;
};

const char* VersionText() {
  // The libheif in use, which may be newer than the headers.
  static const std::string text =
      std::string("HeifCheck " QUORVEL_MODULE_VERSION " (libheif ") +
      heif_get_version() + ")";
  return text.c_str();
}

}  // namespace

QUORVEL_EXPORT_MODULE(HeifCheck)
QUORVEL_EXPORT_MODULE_VERSION(VersionText())
