/*
 * Converts between 100-nanosecond ticks since 1601 and calendar fields. Both directions go through
 * a day number counted from 1970, shifted by kDaysFrom1601To1970, and treat the time of day
 * separately. Fields are checked before they become ticks; ticks are taken as they come and must
 * not be negative.
 */
#include "common/calendar.h"

namespace qv {

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = 86400 * kTicksPerSecond;

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years run from March here, which puts the leap day last; January and February belong to the
  // year before. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097
  // + 135080 - 719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  // Rounds down for negative days too, so doe stays within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term keeps day 146096, the era's
  // final one, in year 399 instead of 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

const int64_t kDaysFrom1601To1970 = -DaysFromCivil(1601, 1, 1);

}  // namespace

bool IsValidCalendarTime(const CalendarTime& t) {
  static const uint16_t kDays[] = {31, 28, 31, 30, 31, 30,
                                   31, 31, 30, 31, 30, 31};
  // Returning here also keeps the kDays index below within 0 to 11.
  if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12) {
    return false;
  }
  const bool leap_year =
      (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  const uint16_t days_in_month =
      t.month == 2 && leap_year ? 29 : kDays[t.month - 1];
  // day_of_week is not checked, and TicksFromCalendar ignores it.
  return t.day >= 1 && t.day <= days_in_month && t.hour <= 23 &&
         t.minute <= 59 && t.second <= 59 && t.milliseconds <= 999;
}

CalendarTime CalendarFromTicks(int64_t ticks) {
  const int64_t days = ticks / kTicksPerDay;
  int64_t rest = ticks % kTicksPerDay;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days - kDaysFrom1601To1970, &year, &month, &day);
  CalendarTime t;
  t.year = static_cast<uint16_t>(year);
  t.month = static_cast<uint16_t>(month);
  t.day = static_cast<uint16_t>(day);
  t.day_of_week = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01: Monday
  t.hour = static_cast<uint16_t>(rest / (3600 * kTicksPerSecond));
  rest %= 3600 * kTicksPerSecond;
  t.minute = static_cast<uint16_t>(rest / (60 * kTicksPerSecond));
  rest %= 60 * kTicksPerSecond;
  t.second = static_cast<uint16_t>(rest / kTicksPerSecond);
  rest %= kTicksPerSecond;
  // Ticks short of a whole millisecond are dropped, so a round trip can lose up to 9999 ticks.
  t.milliseconds = static_cast<uint16_t>(rest / 10000);
  return t;
}

bool TicksFromCalendar(const CalendarTime& t, int64_t* ticks) {
  if (!IsValidCalendarTime(t)) return false;
  const int64_t days =
      DaysFromCivil(t.year, t.month, t.day) + kDaysFrom1601To1970;
  *ticks = days * kTicksPerDay +
           (t.hour * 3600LL + t.minute * 60LL + t.second) * kTicksPerSecond +
           t.milliseconds * 10000LL;
  return true;
}

}  // namespace qv
