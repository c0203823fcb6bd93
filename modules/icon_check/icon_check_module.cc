// IconCheck: walks the directory of a Windows icon or cursor (.ico, .cur)
// from the bytes the checker hands over, checks that every image lies
// inside the file, decodes its PNG images and checks its bitmaps' headers
// against their sizes.
//
// Settings of its section:
//   MaxErrors  findings reported one by one (default 30); the rest are
//              summed up in one line per level
//
// Partial test mode checks whole files too: icons are small.
#include <png.h>

#include <algorithm>
#include <string>

#include "icon_check.h"
#include "quorvel_module.h"

namespace {

class IconCheck : public quorvel::Module {
 public:
  int32_t Init(TOConfig* config) override {
    quorvel::SettingReader reader(config, "IconCheck");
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
    if (!icon_check::LooksLikeIcon(data, length)) {
      return quorvel::kNotIdentified;
    }
    const std::string kind = icon_check::KindOf(data, length);
    log->SetTypeText("%s", kind == "ICO" ? "Windows icon" : "Windows cursor");
    return quorvel::kIdentified;
  }

  int32_t Test(const unsigned char* data, size_t length, TOLogging* log,
               TOConfig*) override {
    const icon_check::CheckResult result =
        icon_check::CheckIcon(data, length, settings_);
    if (!result.kind.empty()) {
      log->SetTypeText(
          "%s", result.kind == "ICO" ? "Windows icon" : "Windows cursor");
      log->SetDText("%zu image%s", result.images,
                    result.images == 1 ? "" : "s");
      log->SetVText("%s", result.sizes.c_str());
    }
    // The check kept its findings to MaxErrors itself.
    return quorvel::ReportFindings(result.findings, log);
  }

 private:
  icon_check::Settings settings_;
};

const char* VersionText() {
  static const std::string text =
      std::string("IconCheck " QUORVEL_MODULE_VERSION " (libpng ") +
      png_get_libpng_ver(nullptr) + ")";
  return text.c_str();
}

}  // namespace

QUORVEL_EXPORT_MODULE(IconCheck)
QUORVEL_EXPORT_MODULE_VERSION(VersionText())
