// Linked into test programs on POSIX only: runs them in a zone five and a
// half hours ahead of UTC with daylight saving from March to October, so
// that local-time conversions meet an offset that is not zero, not whole
// hours, and differs between the seasons.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace {

class PosixTimeZone : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("TZ", "QST-5:30QDT,M3.5.0,M10.5.0", 1);
    ::tzset();
  }
};

::testing::Environment* const time_zone =
    ::testing::AddGlobalTestEnvironment(new PosixTimeZone);

}  // namespace
