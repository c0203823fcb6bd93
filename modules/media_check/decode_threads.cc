#include "decode_threads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "media_platform.h"

namespace media_check {
namespace {

std::atomic<int> active_tests{0};

int PositiveNumber(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value <= 0) return 0;
  return static_cast<int>(std::min<long>(value, 1 << 16));
}

}  // namespace

int DecodeThreadCount(int cores, int active, int setting, size_t file_bytes) {
  if (setting > 0) return std::min(setting, kMaxDecodeThreads);
  const size_t worth = file_bytes / kBytesPerDecodeThread;
  const int share = cores / std::max(1, active);
  return std::clamp(static_cast<int>(std::min<size_t>(share, worth)), 1,
                    kMaxDecodeThreads);
}

int UsableCores() {
  const int given = PositiveNumber(std::getenv(kWorkerCpusVariable));
  if (given > 0) return given;
  const int allowed = AffinityProcessors();
  if (allowed > 0) return allowed;
  return std::max(1u, std::thread::hardware_concurrency());
}

ActiveTest::ActiveTest() { ++active_tests; }

ActiveTest::~ActiveTest() { --active_tests; }

int ActiveTest::count() { return active_tests.load(); }

}  // namespace media_check
