/*
 * Keeps a progress line on standard error up to date from a thread of its own. The workers only
 * change counters and the table of files in test, under one mutex; the ticker thread reads them
 * under the same mutex at each redraw. When disabled, no thread starts and the calls change
 * nothing.
 */
#include "run/progress.h"

#include <cstdio>

#include "platform/host.h"
#include "run/progress_line.h"

namespace quorvel_cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

}  // namespace

Progress::Progress(bool enabled, size_t files, uint64_t bytes)
    : enabled_(enabled),
      files_total_(files),
      bytes_total_(bytes),
      start_(std::chrono::steady_clock::now()) {
  // Started last, when the members that Tick uses are initialised.
  if (enabled_) ticker_ = std::thread([this] { Tick(); });
}

Progress::~Progress() {
  if (!enabled_) return;
  {
    // The flag and the erasing share one hold of the lock, so Tick cannot draw the line again
    // afterwards. The join must follow the release, as Tick needs the lock to finish.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    EraseLocked();
  }
  wake_.notify_all();
  ticker_.join();
}

void Progress::FileStarted(size_t index, const std::string& path,
                           uint64_t size) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  in_test_[index] = {path, size, std::chrono::steady_clock::now()};
  last_started_ = path;
}

void Progress::FileDone(size_t index) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ++files_done_;
  const auto found = in_test_.find(index);
  // An item that was never started, such as a cached one, counts as a file but adds no bytes.
  if (found == in_test_.end()) return;
  bytes_done_ += found->second.size;
  in_test_.erase(found);
}

void Progress::Tick() {
  std::unique_lock<std::mutex> lock(mutex_);
  // False means that the interval passed without a stop. The first drawing thus comes after 200
  // ms, and a shorter run shows no line.
  while (!wake_.wait_for(lock, kRedrawInterval, [this] { return stopping_; })) {
    DrawLocked();
  }
}

void Progress::DrawLocked() {
  const auto now = std::chrono::steady_clock::now();
  const auto seconds = [&](std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(now - since).count();
  };
  ProgressState state;
  state.files_done = files_done_;
  state.files_total = files_total_;
  state.bytes_done = bytes_done_;
  state.bytes_total = bytes_total_;
  state.seconds = seconds(start_);
  state.file = last_started_;
  // The file in test the longest, when long enough to hold the run up: its
  // size and its time so far show that it moves.
  const InTest* oldest = nullptr;
  for (const auto& entry : in_test_) {
    if (oldest == nullptr || entry.second.start < oldest->start) {
      oldest = &entry.second;
    }
  }
  if (oldest != nullptr && seconds(oldest->start) >= kLongFileSeconds) {
    state.file = oldest->path;
    state.file_long = true;
    state.file_size = oldest->size;
    state.file_seconds = seconds(oldest->start);
  }
  const std::string line = ProgressLine(state, host::TerminalWidth());
  // Returns to the start of the line and clears what a longer line before it left at the end.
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
