// FlacCheck: decodes a FLAC file from the bytes the checker hands over and
// reports stream errors, a wrong or missing MD5 signature and truncation.
//
// Settings of its section:
//   MaxErrors       stream errors reported one by one (default 20); the rest
//                   are summed up in one "... N more suppressed" line
//   WarnMissingMd5  warn when STREAMINFO carries no MD5 signature (default on)
//
// Partial test mode decodes the whole file too: decoding FLAC is fast, and
// the MD5 signature and the sample count can only be checked against the
// complete stream.
#include <FLAC/format.h>

#include <algorithm>
#include <string>

#include "flac_stream_check.h"
#include "quorvel_module.h"

namespace {

class FlacCheck : public quorvel::Module {
 public:
  int32_t Init(TOConfig* config) override {
    quorvel::SettingReader reader(config, "FlacCheck");
    int32_t max_errors = static_cast<int32_t>(settings_.max_errors);
    reader.WholeNumber("MaxErrors", &max_errors);
    reader.Flag("WarnMissingMd5", &settings_.warn_missing_md5);
    if (!reader.problem().empty()) {
      return Refuse("%s", reader.problem().c_str());
    }
    settings_.max_errors = static_cast<uint32_t>(std::max(max_errors, 0));
    return 1;
  }

  int32_t Identify(const unsigned char* data, size_t length, TOLogging* log,
                   TOConfig*) override {
    size_t marker = 0;
    if (!flac_check::FindFlacMarker(data, length, &marker))
      return quorvel::kNotIdentified;
    log->SetTypeText("FLAC");
    flac_check::StreamInfo info;
    if (flac_check::ReadStreamInfo(data, length, &info)) Describe(info, log);
    return quorvel::kIdentified;
  }

  int32_t Test(const unsigned char* data, size_t length, TOLogging* log,
               TOConfig*) override {
    const flac_check::CheckResult result =
        flac_check::CheckFlacStream(data, length, settings_);
    if (!result.completed) return quorvel::kTestFailed;
    if (result.found_stream_info) {
      log->SetTypeText("FLAC");
      Describe(result.info, log);
    }
    // The check kept its stream errors to MaxErrors itself.
    return quorvel::ReportFindings(result.findings, log);
  }

 private:
  // The duration and format texts of the report.
  static void Describe(const flac_check::StreamInfo& info, TOLogging* log) {
    log->SetDText("%s", flac_check::DurationText(info).c_str());
    log->SetVText("%s", flac_check::FormatText(info).c_str());
  }

  flac_check::Settings settings_;
};

const char* VersionText() {
  static const std::string text =
      std::string("FlacCheck " QUORVEL_MODULE_VERSION " (libFLAC ") +
      FLAC__VERSION_STRING + ")";
  return text.c_str();
}

}  // namespace

QUORVEL_EXPORT_MODULE(FlacCheck)
QUORVEL_EXPORT_MODULE_VERSION(VersionText())
