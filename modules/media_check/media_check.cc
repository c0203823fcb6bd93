#include "media_check.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "log_routing.h"
#include "media_test.h"
#include "probe.h"
#include "problem_log.h"
#include "quorvel_module.h"

namespace media_check {

Settings ReadSettings(TOConfig* config, std::string* problem) {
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
  Settings settings;
  settings.partial_seconds = std::max(0.0, partial_seconds);
  settings.decode_video = decode_video;
  settings.policy.max_lines =
      static_cast<uint32_t>(std::max<int32_t>(0, max_lines));
  settings.policy.warnings_as_errors = warnings_as_errors;
  settings.decode_threads = std::max<int32_t>(0, decode_threads);
  const char* ignore = config->GetString("IgnoreMessages", "");
  settings.policy.ignore_patterns = SplitPatterns(ignore ? ignore : "");
  return settings;
}

std::string IdentifyMedia(const unsigned char* data, size_t length) {
  if (length == 0) return "";
  LogRouting routing;
  ScopedLogTarget silence(nullptr);
  int score = 0;
  const AVInputFormat* format = ProbeAfterTags(data, length, &score);
  if (format == nullptr) return "";
  return format->long_name != nullptr ? format->long_name : format->name;
}

int TestMedia(const unsigned char* data, size_t length, bool partial,
              const Settings& settings, TOLogging* log,
              const std::string& file_name) {
  LogRouting routing;
  ActiveTest counted;
  return MediaTest(data, length, partial, settings, file_name, log).Run();
}

}  // namespace media_check
