/*
 * Shifts a POSIX time to the 1601 epoch and counts it in ticks, so second 0 becomes
 * 116444736000000000; nanoseconds short of a whole tick are dropped.
 */
#include "common/file_time.h"

namespace qv {

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifferenceSeconds = 11644473600LL;

}  // namespace

FILETIME UnixTimeToFileTime(int64_t seconds, long nanoseconds) {
  if (seconds < -kEpochDifferenceSeconds) return TicksToFileTime(0);
  const uint64_t ticks =
      static_cast<uint64_t>(seconds + kEpochDifferenceSeconds) *
          kFileTimeTicksPerSecond +
      static_cast<uint64_t>(nanoseconds / 100);
  return TicksToFileTime(ticks);
}

}  // namespace qv
