// ImageCheck: tests PNG (and APNG), JPEG, GIF, WebP, TIFF and BMP images by
// walking their structure and decoding every frame. The format is taken
// from the bytes, not from the name. The checkers are in image_checks.h;
// this is the module's shell around them.
//
// Settings of its section:
//   MaxErrors      error lines (and warning lines) reported per file, the
//                  rest summed up in one line; 0 for no limit (default 20)
//   MaxMegapixels  the largest frame decoded, in millions of pixels
//                  (default 268)
//   TimeLimit      seconds one file may take (default 60)
#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <cstdio>
// After <cstdio>: it uses FILE without including it.
#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "image_checks.h"
#include "quorvel_module.h"

namespace {

// "... 3 more errors suppressed".
quorvel::Finding SumUpSuppressed(quorvel::Finding::Level level, size_t left_out,
                                 size_t) {
  return {level,
          "... " + std::to_string(left_out) + " more " +
              (level == quorvel::Finding::kError ? "errors" : "warnings") +
              " suppressed"};
}

class ImageCheck : public quorvel::Module {
 public:
  int32_t Init(TOConfig* config) override {
    quorvel::SettingReader reader(config, "ImageCheck");
    int32_t max_lines = 20;
    int32_t megapixels = 268;
    double seconds = 60;
    reader.WholeNumber("MaxErrors", &max_lines);
    reader.WholeNumber("MaxMegapixels", &megapixels);
    reader.Number("TimeLimit", &seconds);
    if (!reader.problem().empty()) {
      return Refuse("%s", reader.problem().c_str());
    }
    limits_of_report_.max_findings = max_lines <= 0
                                         ? quorvel::FindingLimits::kNoLimit
                                         : static_cast<size_t>(max_lines);
    if (megapixels > 0) {
      limits_.max_pixels = static_cast<uint64_t>(megapixels) * 1000000;
    }
    if (seconds > 0) limits_.time_budget_seconds = seconds;
    return 1;
  }

  int32_t Identify(const unsigned char* data, size_t length, TOLogging* log,
                   TOConfig*) override {
    const image_check::Findings findings =
        image_check::DescribeImage(data, length);
    if (findings.type_text.empty()) return quorvel::kNotIdentified;
    Describe(findings, log);
    return quorvel::kIdentified;
  }

  int32_t Test(const unsigned char* data, size_t length, TOLogging* log,
               TOConfig*) override {
    const image_check::Findings findings =
        image_check::CheckImage(data, length, limits_);
    if (findings.resource_failure) return quorvel::kTestFailed;
    Describe(findings, log);
    return quorvel::ReportFindings(findings.items, log, limits_of_report_);
  }

 private:
  static void Describe(const image_check::Findings& findings, TOLogging* log) {
    if (findings.type_text.empty()) return;
    log->SetTypeText("%s", findings.type_text.c_str());
    log->SetDText("%s", findings.size_text.c_str());
    log->SetVText("%s", findings.detail_text.c_str());
  }

  image_check::Limits limits_;
  // Errors and warnings reported per file, each; notes always.
  quorvel::FindingLimits limits_of_report_{20, true, SumUpSuppressed};
};

const char* VersionText() {
  static const std::string text = [] {
    char jpeg[32];
#ifdef LIBJPEG_TURBO_VERSION_NUMBER
    std::snprintf(jpeg, sizeof jpeg, "libjpeg-turbo %d.%d.%d",
                  LIBJPEG_TURBO_VERSION_NUMBER / 1000000,
                  LIBJPEG_TURBO_VERSION_NUMBER / 1000 % 1000,
                  LIBJPEG_TURBO_VERSION_NUMBER % 1000);
#else
    std::snprintf(jpeg, sizeof jpeg, "libjpeg %d.%d", JPEG_LIB_VERSION / 10,
                  JPEG_LIB_VERSION % 10);
#endif
    const int webp_version = WebPGetDecoderVersion();
    char webp[32];
    std::snprintf(webp, sizeof webp, "libwebp %d.%d.%d",
                  (webp_version >> 16) & 0xff, (webp_version >> 8) & 0xff,
                  webp_version & 0xff);
    char gif[32];
    std::snprintf(gif, sizeof gif, "giflib %d.%d.%d", GIFLIB_MAJOR,
                  GIFLIB_MINOR, GIFLIB_RELEASE);
    // "LIBTIFF, Version 4.5.0" and then the copyright lines.
    std::string tiff = TIFFGetVersion();
    tiff = tiff.substr(0, tiff.find('\n'));
    const size_t number = tiff.rfind(' ');
    tiff = "libtiff " +
           (number == std::string::npos ? tiff : tiff.substr(number + 1));
    return "ImageCheck " QUORVEL_MODULE_VERSION " (libpng " +
           std::string(png_get_libpng_ver(nullptr)) + ", " + jpeg + ", " + gif +
           ", " + webp + ", " + tiff + ")";
  }();
  return text.c_str();
}

}  // namespace

QUORVEL_EXPORT_MODULE(ImageCheck)
QUORVEL_EXPORT_MODULE_VERSION(VersionText())
