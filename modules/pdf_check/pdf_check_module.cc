// PdfCheck: parses a PDF with qpdf from the bytes the checker hands over,
// reads every object, decodes every stream, walks the page tree and checks
// a linearised file's hints, and reports what is damaged.
//
// Settings of its section:
//   MaxErrors   findings reported one by one (default 30); the rest are
//               summed up in one line per level
//   TimeBudget  seconds one file may take (default 600)
//   MaxDecodedBytes  bytes all streams of one file may decode to, together
//               (default 64 GiB)
#include <algorithm>
#include <qpdf/QPDF.hh>
#include <string>

#include "pdf_check.h"
#include "quorvel_module.h"

namespace {

class PdfCheck : public quorvel::Module {
 public:
  int32_t Init(TOConfig* config) override {
    quorvel::SettingReader reader(config, "PdfCheck");
    int32_t max_findings = static_cast<int32_t>(settings_.max_findings);
    double time_budget = settings_.time_budget_seconds;
    double max_decoded = static_cast<double>(settings_.max_decoded_bytes);
    reader.WholeNumber("MaxErrors", &max_findings);
    reader.Number("TimeBudget", &time_budget);
    reader.Number("MaxDecodedBytes", &max_decoded);
    if (!reader.problem().empty()) {
      return Refuse("%s", reader.problem().c_str());
    }
    settings_.max_findings = static_cast<size_t>(std::max(max_findings, 1));
    settings_.time_budget_seconds = std::max(time_budget, 0.001);
    settings_.max_decoded_bytes =
        static_cast<uint64_t>(std::max(max_decoded, 1.0));
    return 1;
  }

  int32_t Identify(const unsigned char* data, size_t length, TOLogging* log,
                   TOConfig*) override {
    if (!pdf_check::LooksLikePdf(data, length)) return quorvel::kNotIdentified;
    log->SetTypeText("PDF");
    return quorvel::kIdentified;
  }

  int32_t Test(const unsigned char* data, size_t length, TOLogging* log,
               TOConfig*) override {
    const pdf_check::CheckResult result =
        pdf_check::CheckPdf(data, length, settings_);
    if (!result.version.empty()) {
      log->SetTypeText("PDF %s", result.version.c_str());
      if (result.pages >= 0)
        log->SetDText("%lld page%s", static_cast<long long>(result.pages),
                      result.pages == 1 ? "" : "s");
      log->SetVText("%s%s", result.encrypted ? "encrypted" : "not encrypted",
                    result.linearized ? ", linearized" : "");
    }
    // The check kept its findings to MaxErrors itself.
    return quorvel::ReportFindings(result.findings, log);
  }

 private:
  pdf_check::Settings settings_;
};

const char* VersionText() {
  static const std::string text =
      "PdfCheck " QUORVEL_MODULE_VERSION " (qpdf " + QPDF::QPDFVersion() + ")";
  return text.c_str();
}

}  // namespace

QUORVEL_EXPORT_MODULE(PdfCheck)
QUORVEL_EXPORT_MODULE_VERSION(VersionText())
