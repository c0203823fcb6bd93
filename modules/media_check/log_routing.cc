#include "log_routing.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdarg>
#include <cstring>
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
// The packet this thread decodes, or null.
thread_local PacketLines* thread_packet = nullptr;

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

// The open PacketLines of threaded decoders, by key. Their fields are
// guarded by the registry's lock; those of the others belong to the test's
// thread.
class PacketRegistry {
 public:
  // Locks the registry for the fields of lines, where they need it.
  class Lock {
   public:
    explicit Lock(const PacketLines& lines) {
      if (lines.key_ != 0) lock_ = std::unique_lock<std::mutex>(mutex_);
    }

   private:
    std::unique_lock<std::mutex> lock_;
  };

  static void Open(PacketLines* lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    by_key_[lines->key_] = lines;
  }
  static void Close(PacketLines* lines) {
    if (lines->key_ != 0) by_key_.erase(lines->key_);
    lines->open_ = false;
  }
  // False when no open PacketLines has the key.
  static bool Append(uintptr_t key, int level, const char* source,
                     const char* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = by_key_.find(key);
    if (found == by_key_.end()) return false;
    found->second->Add(level, source, text);
    return true;
  }
  // False when lines is closed.
  static bool Append(PacketLines* lines, int level, const char* source,
                     const char* text) {
    Lock lock(*lines);
    if (!lines->open_) return false;
    lines->Add(level, source, text);
    return true;
  }
  static void NotePicture(uintptr_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = by_key_.find(key);
    if (found != by_key_.end()) found->second->has_picture_ = true;
  }

 private:
  static std::mutex mutex_;
  static std::unordered_map<uintptr_t, PacketLines*> by_key_;
};

std::mutex PacketRegistry::mutex_;
std::unordered_map<uintptr_t, PacketLines*> PacketRegistry::by_key_;

namespace {

// FFmpeg's error concealment says at the information level that it hid
// damage in a picture ("concealing 263 DC, 263 AC, 263 MV errors in P
// frame"): for a checker that is an error of the file, and with frame
// threads often the only sign of it.
int LevelForTest(int level, const char* format) {
  return level == AV_LOG_INFO && std::strncmp(format, "concealing ", 11) == 0
             ? AV_LOG_ERROR
             : level;
}

// Hands a line to the test it belongs to; false when it belongs to none.
// Only errors and warnings are kept.
bool RouteToTest(void* object, int ffmpeg_level, const char* format,
                 va_list args) {
  const int level = LevelForTest(ffmpeg_level, format);
  const uintptr_t packet = ContextPacket(object);
  if (packet == 0 && thread_packet == nullptr && !target_active) return false;
  char piece[1024] = "";
  if (level <= AV_LOG_WARNING) {
    int print_prefix = 0;  // the source is named by AddLogPiece
    av_log_format_line2(object, level, format, args, piece, sizeof piece,
                        &print_prefix);
  }
  const char* source = SourceName(object);
  if (packet != 0 && PacketRegistry::Append(packet, level, source, piece)) {
    return true;
  }
  if (thread_packet != nullptr &&
      PacketRegistry::Append(thread_packet, level, source, piece)) {
    return true;
  }
  if (!target_active) return false;
  if (target != nullptr && level <= AV_LOG_WARNING) {
    target->AddLogPiece(level, source, piece);
  }
  return true;
}

void RouteLine(void* object, int level, const char* format, va_list args) {
  va_list for_default;
  va_copy(for_default, args);
  // A line of nobody's test is FFmpeg's own, when no test is in progress.
  if (!RouteToTest(object, level, format, args) && ActiveTest::count() == 0) {
    av_log_default_callback(object, level, format, for_default);
  }
  va_end(for_default);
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

PacketLines::PacketLines(bool threaded) : key_(threaded ? next_key++ : 0) {
  if (key_ != 0) PacketRegistry::Open(this);
}

PacketLines::~PacketLines() {
  PacketRegistry::Lock lock(*this);
  if (open_) PacketRegistry::Close(this);
}

void PacketLines::Add(int level, const char* source, const char* text) {
  if (level > AV_LOG_WARNING) return;
  pieces_.push_back({level, source, text});
  if (level <= AV_LOG_ERROR) has_error_line_ = true;
}

bool PacketLines::has_error_line() const {
  PacketRegistry::Lock lock(*this);
  return has_error_line_;
}

bool PacketLines::has_picture() const {
  PacketRegistry::Lock lock(*this);
  return has_picture_;
}

void PacketLines::NotePicture(void* key) {
  if (key != nullptr) {
    PacketRegistry::NotePicture(reinterpret_cast<uintptr_t>(key));
  }
}

std::vector<LogPiece> PacketLines::Close() {
  PacketRegistry::Lock lock(*this);
  PacketRegistry::Close(this);
  return std::move(pieces_);
}

ScopedPacketTarget::ScopedPacketTarget(PacketLines* lines)
    : previous_(thread_packet) {
  thread_packet = lines;
}

ScopedPacketTarget::~ScopedPacketTarget() { thread_packet = previous_; }

}  // namespace media_check
