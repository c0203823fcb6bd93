// A one-line progress display on standard error, redrawn a few times a
// second while standard error is a terminal; nothing otherwise. The line's
// text is ProgressLine's.
#ifndef QUORVEL_TOOLS_QUORVEL_RUN_PROGRESS_H_
#define QUORVEL_TOOLS_QUORVEL_RUN_PROGRESS_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel_cli {

class Progress {
 public:
  // files: the items of the run; bytes: the sizes of those to be tested.
  Progress(bool enabled, size_t files, uint64_t bytes);
  ~Progress();  // stops the display and erases its line
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A file's test starts; its size counts as done when its item is.
  void FileStarted(size_t index, const std::string& path, uint64_t size);
  // An item is done: tested, answered by the cache or found unreadable.
  void FileDone(size_t index);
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

  struct InTest {
    std::string path;
    uint64_t size;
    std::chrono::steady_clock::time_point start;
  };

  const bool enabled_;
  const size_t files_total_;
  const uint64_t bytes_total_;
  const std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool shown_ = false;
  size_t files_done_ = 0;
  uint64_t bytes_done_ = 0;
  std::map<size_t, InTest> in_test_;  // by item
  std::string last_started_;
  std::thread ticker_;
};

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_RUN_PROGRESS_H_
