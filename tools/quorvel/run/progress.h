// A one-line progress display on standard error, redrawn a few times a
// second while standard error is a terminal; nothing otherwise.
#ifndef QUORVEL_TOOLS_QUORVEL_RUN_PROGRESS_H_
#define QUORVEL_TOOLS_QUORVEL_RUN_PROGRESS_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel_cli {

class Progress {
 public:
  Progress(bool enabled, size_t total);
  ~Progress();  // stops the display and erases its line
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void FileStarted(const std::string& path);
  void FileDone();
  // Runs write with the progress line erased, so that output to the same
  // terminal does not mix with it.
  template <typename Write>
  void Print(const Write& write) {
    std::lock_guard<std::mutex> lock(mutex_);
    EraseLocked();
    write();
  }

 private:
  void Tick();
  void DrawLocked();
  void EraseLocked();

  const bool enabled_;
  const size_t total_;
  const std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool shown_ = false;
  size_t done_ = 0;
  std::string current_;
  std::thread ticker_;
};

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_RUN_PROGRESS_H_
