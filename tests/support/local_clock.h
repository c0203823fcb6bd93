// The local clock as the C library reads it, for tests that check the
// checker's own conversions between UTC file times and local calendar fields.
#ifndef QUORVEL_TESTS_SUPPORT_LOCAL_CLOCK_H_
#define QUORVEL_TESTS_SUPPORT_LOCAL_CLOCK_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace qv::testing {

constexpr int64_t kTicksPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kFileTimeEpochSeconds = 11644473600LL;

// The current time in whole seconds from the system's precise clock, as the
// checker reads it. (std::time may read a coarse clock that lags it by a
// tick, so a time taken just after the checker's could seem earlier.)
inline std::time_t NowSeconds() {
  return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

// How far the local zone is ahead of UTC at this moment, daylight saving
// included when it is in force now.
inline int64_t UtcOffsetNowSeconds() {
  const std::time_t now = std::time(nullptr);
  const std::tm local = *std::localtime(&now);
  std::tm utc_as_local = *std::gmtime(&now);
  utc_as_local.tm_isdst = local.tm_isdst;
  return static_cast<int64_t>(now - std::mktime(&utc_as_local));
}

inline uint64_t FileTimeFromUnix(int64_t seconds) {
  return static_cast<uint64_t>(seconds + kFileTimeEpochSeconds) *
         static_cast<uint64_t>(kTicksPerSecond);
}

// The calendar fields of a UTC file time moved by offset_seconds.
inline std::tm ShiftedFields(uint64_t file_time, int64_t offset_seconds) {
  const std::time_t shifted = static_cast<std::time_t>(
      static_cast<int64_t>(file_time / kTicksPerSecond) -
      kFileTimeEpochSeconds + offset_seconds);
  return *std::gmtime(&shifted);
}

inline std::string DateText(const std::tm& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%d-%02d-%02d", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday);
  return text;
}

inline std::string ClockText(const std::tm& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.tm_hour, t.tm_min,
                t.tm_sec);
  return text;
}

}  // namespace qv::testing

#endif  // QUORVEL_TESTS_SUPPORT_LOCAL_CLOCK_H_
