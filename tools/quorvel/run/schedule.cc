/*
 * Sorts positions of the work list, one window at a time, for the scheduler's threads to claim in
 * turn.
 */
#include "run/schedule.h"

#include <algorithm>
#include <numeric>

namespace quorvel_cli {

// The floor of 256 holds up to 8 jobs; 9 give 288.
size_t DispatchWindow(size_t jobs) { return std::max<size_t>(256, 32 * jobs); }

std::vector<size_t> DispatchOrder(const std::vector<uint64_t>& sizes,
                                  size_t window) {
  std::vector<size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), 0);
  // With a window of 0 the loop below would never advance.
  window = std::max<size_t>(window, 1);
  for (size_t start = 0; start < order.size(); start += window) {
    const auto end = order.begin() + static_cast<std::ptrdiff_t>(std::min(
                                         order.size(), start + window));
    // Sizes 5, 9, 9 with window 2 give 1, 0, 2.
    std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(start), end,
                     [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
  }
  return order;
}

}  // namespace quorvel_cli
