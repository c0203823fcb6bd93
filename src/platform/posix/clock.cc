// POSIX side of the platform layer: the clock, and the time zone in force
// through localtime_r.
#include "platform/clock.h"

#include <time.h>

#include <cstdint>

#include "common/calendar.h"
#include "common/file_time.h"
#include "platform/posix/posix_errors.h"

namespace qv::platform {

namespace {

// The local zone's offset from UTC in force now, daylight saving included.
int64_t CurrentUtcOffsetSeconds() {
  const time_t now = ::time(nullptr);
  struct tm local;
  // If the conversion fails the offset is 0, and local time then equals UTC.
  if (::localtime_r(&now, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace

uint64_t SystemTimeAsFileTime() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return FileTimeTicks(UnixTimeToFileTime(now.tv_sec, now.tv_nsec));
}

CalendarTime LocalClock() {
  CalendarTime local;
  FileTimeToLocalCalendar(SystemTimeAsFileTime(), &local);
  return local;
}

bool FileTimeToLocalCalendar(uint64_t file_time, CalendarTime* local) {
  // Ticks are signed from here on, since an offset can be negative; a larger value would not
  // survive the cast.
  if (file_time > static_cast<uint64_t>(INT64_MAX)) return false;
  const int64_t offset_ticks =
      CurrentUtcOffsetSeconds() * static_cast<int64_t>(kFileTimeTicksPerSecond);
  const int64_t ticks = static_cast<int64_t>(file_time);
  // Compared by subtraction, because the sum itself would overflow; a negative offset cannot
  // exceed INT64_MAX.
  if (offset_ticks > 0 && ticks > INT64_MAX - offset_ticks) return false;
  const int64_t local_ticks = ticks + offset_ticks;
  // West of UTC the earliest times fall below tick 0: at -3600 s, ticks under 36,000,000,000 are
  // refused.
  if (local_ticks < 0) return false;
  *local = CalendarFromTicks(local_ticks);
  return true;
}

bool LocalCalendarToFileTime(const CalendarTime& local, uint64_t* file_time) {
  int64_t local_ticks = 0;
  if (!TicksFromCalendar(local, &local_ticks)) return false;
  // Undoes the addition in FileTimeToLocalCalendar: at +3600 s, local tick 0 gives
  // -36,000,000,000, refused below with *file_time untouched.
  const int64_t utc_ticks =
      local_ticks -
      CurrentUtcOffsetSeconds() * static_cast<int64_t>(kFileTimeTicksPerSecond);
  if (utc_ticks < 0) return false;
  *file_time = static_cast<uint64_t>(utc_ticks);
  return true;
}

}  // namespace qv::platform
