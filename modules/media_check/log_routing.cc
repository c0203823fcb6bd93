#include "log_routing.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>

namespace media_check {
namespace {

std::mutex users_mutex;
int users_count = 0;

// The target of this thread; only meaningful while target_active is set,
// since a null target drops lines.
thread_local bool target_active = false;
thread_local ProblemLog* target = nullptr;

const char* SourceName(void* object) {
  if (object == nullptr) return "ffmpeg";
  const AVClass* av_class = *static_cast<const AVClass**>(object);
  if (av_class == nullptr || av_class->item_name == nullptr) return "ffmpeg";
  const char* name = av_class->item_name(object);
  return name != nullptr ? name : "ffmpeg";
}

void RouteLine(void* object, int level, const char* format, va_list args) {
  if (!target_active) {
    av_log_default_callback(object, level, format, args);
    return;
  }
  if (target == nullptr || level > AV_LOG_WARNING) return;
  char piece[1024];
  int print_prefix = 0;  // the source is named by AddLogPiece
  av_log_format_line2(object, level, format, args, piece, sizeof piece,
                      &print_prefix);
  target->AddLogPiece(level, SourceName(object), piece);
}

}  // namespace

LogRouting::LogRouting() {
  std::lock_guard<std::mutex> lock(users_mutex);
  if (users_count++ == 0) av_log_set_callback(RouteLine);
}

LogRouting::~LogRouting() {
  std::lock_guard<std::mutex> lock(users_mutex);
  if (--users_count == 0) av_log_set_callback(av_log_default_callback);
}

int LogRouting::users() {
  std::lock_guard<std::mutex> lock(users_mutex);
  return users_count;
}

ScopedLogTarget::ScopedLogTarget(ProblemLog* new_target)
    : previous_active_(target_active), previous_(target) {
  target_active = true;
  target = new_target;
}

ScopedLogTarget::~ScopedLogTarget() {
  target_active = previous_active_;
  target = previous_;
}

}  // namespace media_check
