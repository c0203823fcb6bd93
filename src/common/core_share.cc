/*
 * Works out a thread count from the CPUs the process may use, the tests in progress and the size
 * of the work. The tests are counted by the lifetimes of ActiveTest objects in one atomic, so a
 * test must hold its object before count() includes it.
 */
#include "common/core_share.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace qv {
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

int CoreShare(int cores, int active, int setting, uint64_t work,
              uint64_t work_per_thread, int cap) {
  if (setting > 0) return std::min(setting, cap);
  // With 8 cores, 2 active tests, work 100 and 30 per thread, share is 4 and worth is 3, so 3
  // threads result if cap allows.
  const uint64_t worth = work / std::max<uint64_t>(1, work_per_thread);
  const int share = cores / std::max(1, active);
  return std::clamp(
      static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(share), worth)),
      1, std::max(1, cap));
}

int UsableCores() {
  const int given = PositiveNumber(std::getenv(kWorkerCpusVariable));
  if (given > 0) return given;
  const int allowed = AffinityProcessors();
  if (allowed > 0) return allowed;
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

ActiveTest::ActiveTest() { ++active_tests; }

ActiveTest::~ActiveTest() { --active_tests; }

int ActiveTest::count() { return active_tests.load(); }

}  // namespace qv
