/*
 * Checks the calendar functions against tables of fixed dates, with no clock read. Day numbers
 * come first, then the seconds since 1970 that can be worked out from them, then the printed
 * stamp. The rows crowd around leap days, century years, rounding at the end of a day and the
 * limits of 32 bits, where date arithmetic tends to slip.
 */
#include "support/calendar.h"

#include <gtest/gtest.h>

#include "testing/test_host.h"

namespace quillet {
namespace {

using namespace std::string_view_literals;

TEST(Calendar, DayNumberCountsFromTheFirstOfMarchOfYearZero) {
  struct Case {
    int month, day, year;
    std::int32_t count;
  };
  // 28 February and 1 March 1900 are neighbours, 693959 and 693960, because 1900 has no leap day.
  // In 2000 the 29th takes 730484 and March starts at 730485.
  const Case cases[] = {
      {3, 1, 0, 0},          {1, 1, 1970, 719468},  {1, 1, 1980, 723120},
      {2, 29, 1996, 729023}, {3, 1, 1996, 729024},  {12, 31, 1999, 730424},
      {1, 1, 2000, 730425},  {2, 29, 2000, 730484}, {3, 1, 2000, 730485},
      {2, 28, 1900, 693959}, {3, 1, 1900, 693960},  {12, 31, 2099, 766949},
      // Out-of-range days count on: 30 February 2000 is 1 March, 0 March the 29th of February.
      {2, 30, 2000, 730485}, {3, 0, 2000, 730484},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DayNumber(c.month, c.day, c.year), c.count) << c.month << "-" << c.day << "-" << c.year;
}

TEST(Calendar, UnixSecondsCountsTheLocalClockRoundingHalvesToEven) {
  struct Case {
    LocalTime now;
    std::int32_t offset;
    std::int32_t seconds;
  };
  // The 1996 row can be traced by hand: day 729023 less 719468 for 1970 is 9555 days, or 825552000
  // seconds. 12:34:56.78 rounds to 12:34:57, which is 45297 more. The offset is in seconds and is
  // subtracted.
  const Case cases[] = {
      {{1970, 1, 1, 0, 0, 0, 0}, 0, 0},
      {{1980, 1, 1, 0, 0, 0, 0}, 0, 315532800},
      {{1996, 2, 29, 12, 34, 56, 78}, 0, 825597297},
      {{1999, 12, 31, 23, 59, 58, 50}, 0, 946684798},
      {{1999, 12, 31, 23, 59, 59, 50}, 0, 946684800},
      {{2000, 3, 1, 0, 0, 0, 0}, 0, 951868800},
      {{2038, 1, 19, 3, 14, 7, 0}, 0, 2147483647},
      // Exact halves go to the even second, others to the nearest.
      {{2000, 3, 1, 12, 34, 56, 50}, 0, 951868800 + 45296},
      {{2000, 3, 1, 12, 34, 57, 50}, 0, 951868800 + 45298},
      {{2000, 3, 1, 12, 34, 56, 49}, 0, 951868800 + 45296},
      {{2000, 3, 1, 12, 34, 56, 51}, 0, 951868800 + 45297},
      {{2000, 3, 1, 0, 0, 0, 0}, 3600, 951868800 - 3600},
      // Past 2038 the count wraps modulo 2^32, as a reader taking it
      // unsigned expects: 2038-01-19 03:14:08 is 2^31.
      {{2038, 1, 19, 3, 14, 8, 0}, 0, INT32_MIN},
      {{2106, 2, 7, 6, 28, 15, 0}, 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UnixSecondsAt(c.now, c.offset), c.seconds)
        << c.now.year << "-" << c.now.month << "-" << c.now.day << " " << c.now.hour << ":"
        << c.now.minute << ":" << c.now.second << "." << c.now.hundredths;
}

TEST(Calendar, DateStampNamesTheDayAndKeepsTheZoneAsPassed) {
  struct Case {
    LocalTime now;
    std::string_view zone;
    std::string_view stamp;
  };
  // The time is rounded but the date does not follow it: 23:59:59.60 prints as 24:00:00 on the
  // same day. The half second at 12:34:56.50 goes up to 57 here, whereas UnixSecondsAt takes the
  // same moment to the even 56. The sv suffix keeps the zone's final NUL, which a plain literal
  // would lose.
  const Case cases[] = {
      {{1996, 2, 29, 12, 34, 56, 78}, "EST         ", "Thu Feb 29, 1996 12:34:57 EST         "},
      {{2000, 1, 2, 8, 5, 9, 10}, "            ", "Sun Jan 02, 2000 08:05:09             "},
      {{1999, 12, 31, 23, 59, 59, 60}, "GMT         ", "Fri Dec 31, 1999 24:00:00 GMT         "},
      {{1996, 1, 7, 0, 0, 0, 0}, "", "Sun Jan 07, 1996 00:00:00 "},
      {{2000, 3, 1, 12, 34, 56, 50}, "", "Wed Mar 01, 2000 12:34:57 "},
      {{2000, 3, 1, 9, 59, 59, 99}, "", "Wed Mar 01, 2000 10:00:00 "},
      {{2026, 12, 23, 10, 30, 15, 25}, "\tUTC+1\0"sv, "Wed Dec 23, 2026 10:30:15 \tUTC+1\0"sv},
  };
  for (const Case& c : cases) EXPECT_EQ(DateStampAt(c.now, c.zone), c.stamp);
}

TEST(Calendar, EveryMonthHasItsName) {
  const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int month = 1; month <= 12; ++month)
    EXPECT_EQ(DateStampAt({2001, month, 5, 0, 0, 0, 0}, "").substr(4, 6),
              std::string(names[month - 1]) + " 05");
}

}  // namespace
}  // namespace quillet
