/*
 * Wraps the work with FFmpeg in a LogRouting, then either probes the bytes for a format's name or
 * runs one MediaTest to its end.
 */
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

std::string IdentifyMedia(const unsigned char* data, size_t length) {
  if (length == 0) return "";
  LogRouting routing;
  // The null target drops whatever the probe logs, as the caller gives no log here.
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
  // Counted before the MediaTest is built, so that this test is included when the cores are shared
  // and stray FFmpeg lines stay off stderr.
  ActiveTest counted;
  return MediaTest(data, length, partial, settings, file_name, log).Run();
}

}  // namespace media_check
