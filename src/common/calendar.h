// Calendar fields of a file time, as the platform's SYSTEMTIME holds them,
// and the arithmetic between the two, without any time zone.
#ifndef QUORVEL_COMMON_CALENDAR_H_
#define QUORVEL_COMMON_CALENDAR_H_

#include <cstdint>

namespace qv {

struct CalendarTime {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day_of_week = 0;  // 0 is Sunday
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

// Whether the fields name a moment that a FILETIME can hold: years 1601 to
// 30827, real days of the month, times of day below 24:00.
bool IsValidCalendarTime(const CalendarTime& t);

// 100-nanosecond ticks since 1601-01-01 to the fields (FileTimeToSystemTime)
// and back (SystemTimeToFileTime, false for fields that are not valid).
CalendarTime CalendarFromTicks(int64_t ticks);
bool TicksFromCalendar(const CalendarTime& t, int64_t* ticks);

}  // namespace qv

#endif  // QUORVEL_COMMON_CALENDAR_H_
