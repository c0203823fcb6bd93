// Windows side of the platform layer: the clock and the time zone in force.
#include "platform/clock.h"

#include <windows.h>

#include "common/calendar.h"
#include "common/file_time.h"

namespace qv::platform {

namespace {

CalendarTime FromSystemTime(const SYSTEMTIME& st) {
  CalendarTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day_of_week = st.wDayOfWeek;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.milliseconds = st.wMilliseconds;
  return t;
}

}  // namespace

CalendarTime LocalClock() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return FromSystemTime(now);
}

uint64_t SystemTimeAsFileTime() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return FileTimeTicks(now);
}

bool FileTimeToLocalCalendar(uint64_t file_time, CalendarTime* local) {
  const FILETIME utc = TicksToFileTime(file_time);
  FILETIME local_time;
  SYSTEMTIME fields;
  if (!::FileTimeToLocalFileTime(&utc, &local_time) ||
      !::FileTimeToSystemTime(&local_time, &fields)) {
    return false;
  }
  *local = FromSystemTime(fields);
  return true;
}

bool LocalCalendarToFileTime(const CalendarTime& local, uint64_t* file_time) {
  // SystemTimeToFileTime refuses these too, but not every implementation
  // of it does (wine takes 29 February of any year).
  if (!IsValidCalendarTime(local)) return false;
  SYSTEMTIME fields{};
  fields.wYear = local.year;
  fields.wMonth = local.month;
  fields.wDay = local.day;
  fields.wHour = local.hour;
  fields.wMinute = local.minute;
  fields.wSecond = local.second;
  fields.wMilliseconds = local.milliseconds;
  FILETIME local_time;
  FILETIME utc;
  if (!::SystemTimeToFileTime(&fields, &local_time) ||
      !::LocalFileTimeToFileTime(&local_time, &utc)) {
    return false;
  }
  *file_time = FileTimeTicks(utc);
  return true;
}

}  // namespace qv::platform
