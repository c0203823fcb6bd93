#include "run/progress.h"

#include <cstdio>

#include "platform/host.h"

namespace quorvel_cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

}  // namespace

Progress::Progress(bool enabled, size_t total)
    : enabled_(enabled),
      total_(total),
      start_(std::chrono::steady_clock::now()) {
  if (enabled_) ticker_ = std::thread([this] { Tick(); });
}

Progress::~Progress() {
  if (!enabled_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    EraseLocked();
  }
  wake_.notify_all();
  ticker_.join();
}

void Progress::FileStarted(const std::string& path) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = path;
}

void Progress::FileDone() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ++done_;
}

void Progress::Tick() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, kRedrawInterval, [this] { return stopping_; })) {
    DrawLocked();
  }
}

void Progress::DrawLocked() {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_)
          .count();
  char counts[96];
  std::snprintf(counts, sizeof counts, "[%zu/%zu] %.1f files/s ", done_, total_,
                seconds > 0 ? static_cast<double>(done_) / seconds : 0.0);
  std::string line = counts + current_;
  // Control characters of a name would move the cursor; a wrapped line
  // could not be erased.
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  const size_t width = host::TerminalWidth();
  if (line.size() >= width) line.resize(width - 1);
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void Progress::EraseLocked() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace quorvel_cli
