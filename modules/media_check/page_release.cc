/*
 * Follows a read position through mapped data and uses madvise to drop what lies behind it. The
 * constructor decides once, from /proc/self/maps, whether advice is allowed; if not, Reached and
 * the destructor do nothing. Reached moves the range from low_ to high_ and hands its old part to
 * Release. The mapping must outlive the object, since the destructor still advises on it.
 */
#include "page_release.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>

namespace media_check {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

uintptr_t PageSize() {
  static const uintptr_t size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

// The mapping that holds the first byte decides alone: a range running on into the next one gives
// false, as does a failed open. Inode 0 means no file is behind the memory.
bool IsReadOnlyFileMapping(const void* data, size_t length) {
  std::unique_ptr<std::FILE, FileCloser> maps(
      std::fopen("/proc/self/maps", "r"));
  if (!maps) return false;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t end = begin + length;
  char line[4096];
  while (std::fgets(line, sizeof line, maps.get()) != nullptr) {
    uintptr_t low = 0, high = 0;
    char perms[8] = {};
    unsigned long long offset = 0, inode = 0;
    char device[32] = {};
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %7s %llx %31s %llu", &low,
                    &high, perms, &offset, device, &inode) != 6) {
      continue;
    }
    if (begin < low || begin >= high) continue;
    return end <= high && perms[1] == '-' && inode != 0;
  }
  return false;
}

PageRelease::PageRelease(const uint8_t* data, size_t length)
    : data_(data),
      length_(length),
      active_(length >= kMinLength && IsReadOnlyFileMapping(data, length)) {
  if (active_) {
    const uintptr_t page = PageSize();
    // madvise takes only page-aligned addresses, hence the rounding down.
    const auto start = reinterpret_cast<uintptr_t>(data_) & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(start),
              reinterpret_cast<uintptr_t>(data_) + length_ - start,
              MADV_SEQUENTIAL);
  }
}

PageRelease::~PageRelease() {
  if (active_) Release(0, length_);
}

void PageRelease::Reached(size_t offset) {
  if (!active_) return;
  if (offset < low_) {
    // Read again from here: those pages come back. What was read last goes,
    // unless the step back is a short one inside it.
    if (high_ - offset > kWindow) Release(low_, high_);
    low_ = high_ = offset;
    return;
  }
  high_ = std::max(high_, offset);
  // Waiting for two windows batches the calls: at 32 MiB with low_ 0, [0, 16 MiB) goes and low_
  // becomes 16 MiB, so steady reading releases next at 48 MiB.
  if (offset - low_ < 2 * kWindow) return;
  Release(low_, offset - kWindow);
  low_ = offset - kWindow;
}

void PageRelease::Release(size_t from, size_t to) {
  // Whole pages inside [from, to) only: the mapping's first and last pages
  // may hold bytes the test still reads.
  const uintptr_t page = PageSize();
  // With 4096-byte pages and an aligned data_, [100, 9000) gives up only bytes 4096 to 8191.
  const uintptr_t first =
      (reinterpret_cast<uintptr_t>(data_) + from + page - 1) & ~(page - 1);
  const uintptr_t last =
      (reinterpret_cast<uintptr_t>(data_) + to) & ~(page - 1);
  if (last > first) {
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  }
}

}  // namespace media_check
