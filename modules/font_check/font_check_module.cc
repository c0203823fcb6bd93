// FontCheck: walks the table directories of TrueType, OpenType, collection,
// WOFF and WOFF2 fonts from the bytes the checker hands over, verifies the
// tables' checksums, and loads every face and every glyph outline with
// FreeType.
//
// Settings of its section:
//   MaxErrors  findings reported one by one (default 30); the rest are
//              summed up in one line per level
//
// Partial test mode checks whole fonts too: a font is small, and a glyph
// that does not load is damage wherever it lies.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <string>

#include "font_check.h"
#include "quorvel_module.h"

namespace {

class FontCheck : public quorvel::Module {
 public:
  int32_t Init(TOConfig* config) override {
    quorvel::SettingReader reader(config, "FontCheck");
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
    const std::string kind = font_check::KindOf(data, length);
    if (kind.empty()) return quorvel::kNotIdentified;
    log->SetTypeText("%s font", kind.c_str());
    return quorvel::kIdentified;
  }

  int32_t Test(const unsigned char* data, size_t length, TOLogging* log,
               TOConfig*) override {
    const font_check::CheckResult result =
        font_check::CheckFont(data, length, settings_);
    if (!result.completed) return quorvel::kTestFailed;
    if (!result.kind.empty()) {
      log->SetTypeText("%s font", result.kind.c_str());
      log->SetDText("%zu face%s, %zu glyphs", result.faces,
                    result.faces == 1 ? "" : "s", result.glyphs);
      log->SetVText("%s", result.name.c_str());
    }
    // The check kept its findings to MaxErrors itself.
    return quorvel::ReportFindings(result.findings, log);
  }

 private:
  font_check::Settings settings_;
};

const char* VersionText() {
  static const std::string text = [] {
    FT_Library library = nullptr;
    FT_Int major = FREETYPE_MAJOR, minor = FREETYPE_MINOR,
           patch = FREETYPE_PATCH;
    // The library in use, which may be newer than the headers.
    if (FT_Init_FreeType(&library) == 0) {
      FT_Library_Version(library, &major, &minor, &patch);
      FT_Done_FreeType(library);
    }
    return "FontCheck " QUORVEL_MODULE_VERSION " (FreeType " +
           std::to_string(major) + "." + std::to_string(minor) + "." +
           std::to_string(patch) + ")";
  }();
  return text.c_str();
}

}  // namespace

QUORVEL_EXPORT_MODULE(FontCheck)
QUORVEL_EXPORT_MODULE_VERSION(VersionText())
