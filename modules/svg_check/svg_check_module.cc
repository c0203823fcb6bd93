// SvgCheck: reads SVG drawings and SVGZ (gzip-compressed) ones from the
// bytes the checker hands over: the gzip layer inflated and its CRC-32
// checked, the XML read with libxml2 with nothing fetched and entity
// expansion bounded, and the drawing rendered once through librsvg, which
// loads no other file.
//
// Settings of its section:
//   MaxErrors  findings reported one by one (default 30); the rest are
//              summed up in one line per level
//
// Partial test mode checks whole drawings too: a drawing is small, and a
// fault anywhere in its XML makes readers refuse all of it.
#include <librsvg/rsvg.h>
#include <libxml/parser.h>

#include <algorithm>
#include <string>

#include "quorvel_module.h"
#include "svg_check.h"

namespace {

class SvgCheck : public quorvel::Module {
 public:
  int32_t Init(TOConfig* config) override {
    quorvel::SettingReader reader(config, "SvgCheck");
    int32_t max_findings = static_cast<int32_t>(settings_.max_findings);
    reader.WholeNumber("MaxErrors", &max_findings);
    if (!reader.problem().empty()) {
      return Refuse("%s", reader.problem().c_str());
    }
    settings_.max_findings = static_cast<size_t>(std::max(max_findings, 1));
    // libxml2's global state, set up once before any thread parses.
    xmlInitParser();
    return 1;
  }

  int32_t Identify(const unsigned char* data, size_t length, TOLogging* log,
                   TOConfig*) override {
    const std::string kind = svg_check::KindOf(data, length);
    if (kind.empty()) return quorvel::kNotIdentified;
    log->SetTypeText("%s drawing", kind.c_str());
    return quorvel::kIdentified;
  }

  int32_t Test(const unsigned char* data, size_t length, TOLogging* log,
               TOConfig*) override {
    const svg_check::CheckResult result =
        svg_check::CheckSvg(data, length, settings_);
    if (!result.kind.empty()) {
      log->SetTypeText("%s drawing", result.kind.c_str());
      if (result.drawn) log->SetDText("%s", result.size.c_str());
    }
    // The check kept its findings to MaxErrors itself.
    return quorvel::ReportFindings(result.findings, log);
  }

 private:
  svg_check::Settings settings_;
};

const char* VersionText() {
  // The librsvg in use, which may be newer than the headers.
  static const std::string text = "SvgCheck " QUORVEL_MODULE_VERSION
                                  " (librsvg " +
                                  std::to_string(rsvg_major_version) + "." +
                                  std::to_string(rsvg_minor_version) + "." +
                                  std::to_string(rsvg_micro_version) +
                                  ", libxml2 " + xmlParserVersion + ")";
  return text.c_str();
}

}  // namespace

QUORVEL_EXPORT_MODULE(SvgCheck)
QUORVEL_EXPORT_MODULE_VERSION(VersionText())
