#include "common/page_release.h"

#include <algorithm>

namespace qv {

PageRelease::PageRelease(const uint8_t* data, size_t length)
    : data_(data),
      length_(length),
      active_(length >= kMinLength && IsReadOnlyFileMapping(data, length)) {
  if (active_) {
    const uintptr_t page = PageSize();
    const auto start = reinterpret_cast<uintptr_t>(data_) & ~(page - 1);
    AdviseSequential(reinterpret_cast<const void*>(start),
                     reinterpret_cast<uintptr_t>(data_) + length_ - start);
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
  if (offset - low_ < 2 * kWindow) return;
  Release(low_, offset - kWindow);
  low_ = offset - kWindow;
}

void PageRelease::Release(size_t from, size_t to) {
  // Whole pages inside [from, to) only: the mapping's first and last pages
  // may hold bytes the test still reads.
  const uintptr_t page = PageSize();
  const uintptr_t first =
      (reinterpret_cast<uintptr_t>(data_) + from + page - 1) & ~(page - 1);
  const uintptr_t last =
      (reinterpret_cast<uintptr_t>(data_) + to) & ~(page - 1);
  if (last > first) {
    GiveBackPages(reinterpret_cast<const void*>(first), last - first);
  }
}

}  // namespace qv
