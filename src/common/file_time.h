// A FILETIME as one 64-bit count of 100-nanosecond intervals since
// 1601-01-01 UTC, and back; and a POSIX time as one.
#ifndef QUORVEL_COMMON_FILE_TIME_H_
#define QUORVEL_COMMON_FILE_TIME_H_

#include <cstdint>

#include "quorvel.h"

namespace qv {

constexpr uint64_t kFileTimeTicksPerSecond = 10000000ULL;

inline uint64_t FileTimeTicks(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

inline FILETIME TicksToFileTime(uint64_t ticks) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<uint32_t>(ticks);
  ft.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
  return ft;
}

// A time in seconds and nanoseconds since 1970-01-01 UTC; 0 for a time
// before 1601.
FILETIME UnixTimeToFileTime(int64_t seconds, long nanoseconds);

}  // namespace qv

#endif  // QUORVEL_COMMON_FILE_TIME_H_
