// MediaCheck: tests audio and video files with FFmpeg's demuxers and
// decoders. The checking code is in media_check_core; this is the
// module's shell around it: its settings, its calls.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <optional>
#include <string>

#include "log_routing.h"
#include "media_check.h"
#include "media_platform.h"
#include "problem_log.h"
#include "quorvel_module.h"

namespace {

// The settings of the module's own section: PartialSeconds, DecodeVideo,
// DecodeThreads (below 1: automatic), MaxErrors (below 1: no limit),
// WarningsAsErrors and IgnoreMessages. A value that does not parse keeps
// its default and is named in *problem ("" when every value parsed).
media_check::Settings ReadSettings(TOConfig* config, std::string* problem) {
  quorvel::SettingReader reader(config, "MediaCheck");
  double partial_seconds = 10.0;
  bool decode_video = true;
  int32_t max_lines = 20;
  bool warnings_as_errors = false;
  reader.Number("PartialSeconds", &partial_seconds);
  reader.Flag("DecodeVideo", &decode_video);
  reader.WholeNumber("MaxErrors", &max_lines);
  int32_t decode_threads = 0;
  reader.WholeNumber("DecodeThreads", &decode_threads);
  reader.Flag("WarningsAsErrors", &warnings_as_errors);
  *problem = reader.problem();
  media_check::Settings settings;
  settings.partial_seconds = std::max(0.0, partial_seconds);
  settings.decode_video = decode_video;
  settings.policy.max_lines =
      static_cast<uint32_t>(std::max<int32_t>(0, max_lines));
  settings.policy.warnings_as_errors = warnings_as_errors;
  settings.decode_threads = std::max<int32_t>(0, decode_threads);
  const char* ignore = config->GetString("IgnoreMessages", "");
  settings.policy.ignore_patterns =
      media_check::SplitPatterns(ignore ? ignore : "");
  return settings;
}

class MediaCheck : public quorvel::Module {
 public:
  int32_t Init(TOConfig* config) override {
    std::string problem;
    settings_ = ReadSettings(config, &problem);
    if (!problem.empty()) return Refuse("%s", problem.c_str());
    // FFmpeg and the libraries it brings in stay loaded for the process:
    // some keep blocks from their constructors in their static data.
    media_check::KeepModuleLoaded();
    // FFmpeg's log goes to the tests from now until Release.
    routing_.emplace();
    return 1;
  }

  int32_t Identify(const unsigned char* data, size_t length, TOLogging* log,
                   TOConfig*) override {
    const std::string name = media_check::IdentifyMedia(data, length);
    if (name.empty()) return quorvel::kNotIdentified;
    log->SetTypeText("%s", name.c_str());
    return quorvel::kIdentified;
  }

  int32_t Test(const unsigned char* data, size_t length, TOLogging* log,
               TOConfig* config) override {
    const char* name = config->GetFileName();
    return media_check::TestMedia(data, length,
                                  config->GetPartialTestMode() == 1, settings_,
                                  log, name ? name : "");
  }

 private:
  media_check::Settings settings_;
  std::optional<media_check::LogRouting> routing_;
};

// "NAME M.m.r" of an FFmpeg library's run-time version.
std::string LibraryVersion(const char* name, unsigned version) {
  return std::string(name) + " " + std::to_string(AV_VERSION_MAJOR(version)) +
         "." + std::to_string(AV_VERSION_MINOR(version)) + "." +
         std::to_string(AV_VERSION_MICRO(version));
}

const char* VersionText() {
  static const std::string text =
      "MediaCheck " QUORVEL_MODULE_VERSION " (" +
      LibraryVersion("libavformat", avformat_version()) + ", " +
      LibraryVersion("libavcodec", avcodec_version()) + ", " +
      LibraryVersion("libavutil", avutil_version()) + ")";
  return text.c_str();
}

}  // namespace

QUORVEL_EXPORT_MODULE(MediaCheck)
QUORVEL_EXPORT_MODULE_VERSION(VersionText())
