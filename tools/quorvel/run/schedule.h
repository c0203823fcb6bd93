// The order in which the jobs take up the files: within each window of the
// list, the largest first, so that a run does not end with one job still on
// a big file while the others idle. Results are reported in list order
// whatever the order of the checks, so a window bounds how far the report
// lags behind the checks and how many results wait to be reported.
#ifndef QUORVEL_TOOLS_QUORVEL_RUN_SCHEDULE_H_
#define QUORVEL_TOOLS_QUORVEL_RUN_SCHEDULE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel_cli {

// The window for a number of jobs: long enough for every job to have many
// files of each window, short enough that the report keeps coming.
size_t DispatchWindow(size_t jobs);

// Positions 0 to sizes.size() - 1 in the order to check them: each window
// of `window` positions by size, largest first, equal sizes in list order.
std::vector<size_t> DispatchOrder(const std::vector<uint64_t>& sizes,
                                  size_t window);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_RUN_SCHEDULE_H_
