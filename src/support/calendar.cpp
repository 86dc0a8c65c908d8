/*
 * Turns one reading of the local clock into Unix seconds and into a text stamp. The seconds come
 * from the difference of two day numbers plus the time of day; the stamp finds its weekday by a
 * separate formula. The day and weekday sums go through small helpers that wrap at 32 bits, and
 * nothing keeps state between calls.
 */
#include "support/calendar.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "support/text_field.h"

namespace quillet {
namespace {

// Wrapping 32-bit arithmetic: no signed overflow, whatever the input.
std::int32_t Wrap(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }
std::int32_t Add(std::int32_t a, std::int32_t b) { return WrappingAdd(a, b); }
// Unsigned subtraction is modulo 2^32, so the wrap is defined where a signed one would not be.
std::int32_t Sub(std::int32_t a, std::int32_t b) {
  return Wrap(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
std::int32_t Mul(std::int32_t a, std::int32_t b) {
  return Wrap(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
// Truncating division; INT32_MIN / -1 cannot arise with the constant divisors here.
std::int32_t Div(std::int32_t a, std::int32_t b) { return a / b; }
std::int32_t Mod(std::int32_t a, std::int32_t b) { return a % b; }

// Two is the least width, not a limit: 7 gives "07" and 123 stays "123".
std::string TwoDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

std::string FourDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d", value);
  return text;
}

// A month outside 1 to 12 matches nothing and gives an empty name.
std::string_view MonthName(std::string_view monthText) {
  static constexpr std::array<std::string_view, 12> kNames{
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 1; m <= 12; ++m)
    if (monthText == TwoDigits(m)) return kNames[m - 1];
  return {};
}

// January and February count as months 11 and 12 of the year before, so a leap day ends its year.
// For 1 January 1970, a = 1, y = 1969 and m = 11; w is 1970 + 492 - 19 + 4 + 28 = 2475, and 2475
// mod 7 = 4, Thursday.
std::string_view WeekdayName(std::int32_t month, std::int32_t day, std::int32_t year) {
  const std::int32_t a = Div(Sub(14, month), 12);
  const std::int32_t y = Sub(year, a);
  const std::int32_t m = Sub(Add(month, Mul(12, a)), 2);
  std::int32_t w = Add(day, y);
  w = Add(w, Div(y, 4));
  w = Sub(w, Div(y, 100));
  w = Add(w, Div(y, 400));
  w = Add(w, Div(Mul(31, m), 12));
  switch (Mod(w, 7)) {
    case 1: return "Mon";
    case 2: return "Tue";
    case 3: return "Wed";
    case 4: return "Thu";
    case 5: return "Fri";
    case 6: return "Sat";
    default: return "Sun";
  }
}

}  // namespace

std::int32_t DayNumber(std::int32_t month, std::int32_t day, std::int32_t year) {
  // March becomes month 0 and February 11, so only January and February (10 and 11) make m / 10
  // one and fall into the year before.
  const std::int32_t m = Mod(Add(month, 9), 12);
  const std::int32_t y = Sub(year, Div(m, 10));
  std::int32_t days = Mul(365, y);
  days = Add(days, Div(y, 4));
  days = Sub(days, Div(y, 100));
  days = Add(days, Div(y, 400));
  // The days before month m of a year starting in March: m = 1 gives 31, m = 2 gives 61, m = 3
  // gives 92.
  days = Add(days, Div(Add(Mul(306, m), 5), 10));
  return Sub(Add(days, day), 1);
}

std::int32_t UnixSecondsAt(const LocalTime& now, std::int32_t offset) {
  const std::int32_t days = Sub(DayNumber(now.month, now.day, now.year), DayNumber(1, 1, 1970));
  // This may already wrap, from day 24856 on; the result is still right modulo 2^32, which is all
  // the last step keeps.
  const std::int32_t base = Mul(days, 86400);
  const double t =
      static_cast<double>(((now.hour * 60 + now.minute) * 60 + now.second) * 100 + now.hundredths) /
      100.0;
  // Round half to even in double, then wrap into 32 bits. The value stays far
  // inside the range of a 64-bit integer, so the conversion is defined.
  const double exact = static_cast<double>(base) + (t - static_cast<double>(offset));
  // nearbyint follows the current rounding mode, so half to even needs the default one: 10.5 gives
  // 10, 11.5 gives 12.
  const auto rounded = static_cast<std::int64_t>(std::nearbyint(exact));
  return Wrap(static_cast<std::uint32_t>(static_cast<std::uint64_t>(rounded)));
}

std::string DateStampAt(const LocalTime& now, std::string_view zone) {
  const std::string monthText = TwoDigits(now.month);
  const std::string dayText = TwoDigits(now.day);
  const std::string yearText = FourDigits(now.year);

  int hour = now.hour;
  int minute = now.minute;
  // Half a second or more rounds up and may carry: 10:59:59.50 becomes 11:00:00. The date texts
  // above keep the day of the reading.
  int second = now.second + (now.hundredths >= 50 ? 1 : 0);
  if (second >= 60) {
    second = 0;
    ++minute;
  }
  if (minute >= 60) {
    minute = 0;
    ++hour;  // not wrapped: the last half second of a day reads 24:00:00
  }

  std::string stamp;
  stamp += WeekdayName(now.month, now.day, now.year);
  stamp += ' ';
  stamp += MonthName(monthText);
  stamp += ' ';
  stamp += dayText;
  stamp += ", ";
  stamp += yearText;
  stamp += ' ';
  stamp += TwoDigits(hour) + ":" + TwoDigits(minute) + ":" + TwoDigits(second);
  stamp += ' ';
  stamp += zone;
  return stamp;
}

}  // namespace quillet
