// The system clock, and file times to local calendar fields and back
// with the time zone in force.
#ifndef QUORVEL_PLATFORM_CLOCK_H_
#define QUORVEL_PLATFORM_CLOCK_H_

#include <cstdint>

#include "common/calendar.h"

namespace qv::platform {

using ::qv::CalendarTime;
using ::qv::IsValidCalendarTime;

CalendarTime LocalClock();
uint64_t SystemTimeAsFileTime();
// UTC file time to local calendar fields, with the UTC offset in force now.
bool FileTimeToLocalCalendar(uint64_t file_time, CalendarTime* local);
// Local calendar fields (validated) to a UTC file time, with the offset now.
bool LocalCalendarToFileTime(const CalendarTime& local, uint64_t* file_time);

}  // namespace qv::platform

#endif  // QUORVEL_PLATFORM_CLOCK_H_
