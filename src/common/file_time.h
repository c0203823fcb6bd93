// A FILETIME as one 64-bit count of 100-nanosecond intervals, and back.
#ifndef QUORVEL_COMMON_FILE_TIME_H_
#define QUORVEL_COMMON_FILE_TIME_H_

#include <cstdint>

#include "quorvel.h"

namespace qv {

inline uint64_t FileTimeTicks(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

inline FILETIME TicksToFileTime(uint64_t ticks) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<uint32_t>(ticks);
  ft.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
  return ft;
}

}  // namespace qv

#endif  // QUORVEL_COMMON_FILE_TIME_H_
