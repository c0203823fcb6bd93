// The order in which the jobs take up the files.
#include "run/schedule.h"

#include <gtest/gtest.h>

namespace quorvel_cli {
namespace {

TEST(DispatchOrderTest, LargestFirstWithinEachWindow) {
  struct Case {
    const char* name;
    std::vector<uint64_t> sizes;
    size_t window;
    std::vector<size_t> order;
  };
  // Orders are indices into the size list. With sizes 1, 2, 3, 9, 8, 7, 100 and a window of 3, the
  // first three come out as 2, 1, 0, and the 100 still goes last because no index moves across a
  // window's edge.
  const Case cases[] = {
      {"empty", {}, 4, {}},
      {"one", {7}, 4, {0}},
      {"sorted by size", {1, 9, 5, 7}, 4, {1, 3, 2, 0}},
      {"equal sizes keep list order", {3, 3, 8, 3}, 4, {2, 0, 1, 3}},
      {"each window apart", {1, 2, 3, 9, 8, 7, 100}, 3, {2, 1, 0, 3, 4, 5, 6}},
      {"a window of one keeps the list", {1, 9, 5}, 1, {0, 1, 2}},
      {"a window of none is one", {1, 9, 5}, 0, {0, 1, 2}},
      {"a window past the end", {1, 9, 5}, 100, {1, 2, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DispatchOrder(c.sizes, c.window), c.order) << c.name;
  }
}

TEST(DispatchOrderTest, WindowGrowsWithTheJobs) {
  EXPECT_EQ(DispatchWindow(1), 256u);
  // Fifteen jobs get 480, which is 32 for each, while one job gets 256.
  EXPECT_EQ(DispatchWindow(15), 480u);
  EXPECT_GE(DispatchWindow(64), 64u * 16);
}

}  // namespace
}  // namespace quorvel_cli
