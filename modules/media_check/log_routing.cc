#include "log_routing.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <unordered_map>

#include "decode_threads.h"

namespace media_check {
namespace {

std::mutex users_mutex;
int users_count = 0;

// The target of this thread; only meaningful while target_active is set,
// since a null target drops lines.
thread_local bool target_active = false;
thread_local ProblemLog* target = nullptr;
// The key of the packet this thread decodes, or 0.
thread_local uintptr_t thread_packet = 0;

std::atomic<uintptr_t> next_key{1};

const char* SourceName(void* object) {
  if (object == nullptr) return "ffmpeg";
  const AVClass* av_class = *static_cast<const AVClass**>(object);
  if (av_class == nullptr || av_class->item_name == nullptr) return "ffmpeg";
  const char* name = av_class->item_name(object);
  return name != nullptr ? name : "ffmpeg";
}

// The packet key that a decoder context carries, or 0.
uintptr_t ContextPacket(void* object) {
  if (object == nullptr) return 0;
  if (*static_cast<const AVClass**>(object) != avcodec_get_class()) return 0;
  return reinterpret_cast<uintptr_t>(
      static_cast<const AVCodecContext*>(object)->opaque);
}

}  // namespace

// The PacketLines that may still take lines, by key.
class PacketRegistry {
 public:
  static void Add(PacketLines* lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_[lines->key_] = lines;
  }
  static void Remove(PacketLines* lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(lines->key_);
    lines->open_ = false;
  }
  // False when no open PacketLines has the key.
  static bool Append(uintptr_t key, int level, const char* source,
                     const char* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = open_.find(key);
    if (found == open_.end()) return false;
    PacketLines* lines = found->second;
    lines->pieces_.push_back({level, source, text});
    if (level <= AV_LOG_ERROR) lines->has_error_line_ = true;
    return true;
  }
  static bool HasErrorLine(const PacketLines& lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines.has_error_line_;
  }
  static bool HasPicture(const PacketLines& lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines.has_picture_;
  }
  static void NotePicture(uintptr_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = open_.find(key);
    if (found != open_.end()) found->second->has_picture_ = true;
  }
  static std::vector<LogPiece> Close(PacketLines* lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(lines->key_);
    lines->open_ = false;
    return std::move(lines->pieces_);
  }

 private:
  static std::mutex mutex_;
  static std::unordered_map<uintptr_t, PacketLines*> open_;
};

std::mutex PacketRegistry::mutex_;
std::unordered_map<uintptr_t, PacketLines*> PacketRegistry::open_;

namespace {

void RouteLine(void* object, int level, const char* format, va_list args) {
  uintptr_t packet = ContextPacket(object);
  if (packet == 0) packet = thread_packet;
  if (packet == 0 && !target_active) {
    // A line of nobody's test: FFmpeg's own when no test is in progress.
    if (ActiveTest::count() == 0) {
      av_log_default_callback(object, level, format, args);
    }
    return;
  }
  if (level > AV_LOG_WARNING) return;
  char piece[1024];
  int print_prefix = 0;  // the source is named by AddLogPiece
  av_log_format_line2(object, level, format, args, piece, sizeof piece,
                      &print_prefix);
  const char* source = SourceName(object);
  if (packet != 0 && PacketRegistry::Append(packet, level, source, piece)) {
    return;
  }
  if (target_active && target != nullptr) {
    target->AddLogPiece(level, source, piece);
  }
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

PacketLines::PacketLines() : key_(next_key++) { PacketRegistry::Add(this); }

PacketLines::~PacketLines() {
  if (open_) PacketRegistry::Remove(this);
}

bool PacketLines::has_error_line() const {
  return PacketRegistry::HasErrorLine(*this);
}

bool PacketLines::has_picture() const {
  return PacketRegistry::HasPicture(*this);
}

void PacketLines::NotePicture(void* key) {
  PacketRegistry::NotePicture(reinterpret_cast<uintptr_t>(key));
}

std::vector<LogPiece> PacketLines::Close() {
  return PacketRegistry::Close(this);
}

ScopedPacketTarget::ScopedPacketTarget(const PacketLines& lines)
    : previous_(thread_packet) {
  thread_packet = reinterpret_cast<uintptr_t>(lines.key());
}

ScopedPacketTarget::~ScopedPacketTarget() { thread_packet = previous_; }

}  // namespace media_check
