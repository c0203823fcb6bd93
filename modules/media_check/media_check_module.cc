// MediaCheck: tests audio and video files with FFmpeg's demuxers and
// decoders. The checking code is in media_check.cc; this is the module's
// shell around it.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <new>
#include <optional>
#include <string>

#include "log_routing.h"
#include "media_check.h"
#include "media_platform.h"
#include "quorvel_module.h"

namespace {

class MediaCheck : public quorvel::Module {
 public:
  int32_t Init(TOConfig* config) override {
    std::string problem;
    settings_ = media_check::ReadSettings(config, &problem);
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
    try {
      const std::string name = media_check::IdentifyMedia(data, length);
      if (name.empty()) return quorvel::kNotIdentified;
      log->SetTypeText("%s", name.c_str());
      return quorvel::kIdentified;
    } catch (const std::bad_alloc&) {
      return quorvel::kNotIdentified;
    }
  }

  int32_t Test(const unsigned char* data, size_t length, TOLogging* log,
               TOConfig* config) override {
    try {
      const char* name = config->GetFileName();
      return media_check::TestMedia(data, length,
                                    config->GetPartialTestMode() == 1,
                                    settings_, log, name ? name : "");
    } catch (const std::bad_alloc&) {
      return quorvel::kTestFailed;
    }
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
