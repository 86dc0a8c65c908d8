// Calendar and clock arithmetic for the catalogue's two time fields.
//
// All integer arithmetic is 32-bit two's complement and wraps: an instant
// after 2038-01-19 03:14:07 gives the Unix seconds modulo 2^32, which a
// reader taking the field as unsigned reads right up to 2106.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace quillet {

// Returns the day count from 1 March of year 0 (day 0); 1 January 1970 is
// 719468. Takes any numbers and checks none.
std::int32_t DayNumber(std::int32_t month, std::int32_t day, std::int32_t year);

// Both take one reading of the clock, so that the two time fields of an
// entry, derived from the same reading, always name the same instant.
//
// Returns the seconds from 1970-01-01 00:00:00 to `now` less `offset`,
// the local clock counted as it reads, rounded half to even.
std::int32_t UnixSecondsAt(const LocalTime& now, std::int32_t offset);
// Returns "Www Mmm DD, YYYY HH:MM:SS " followed by `zone` byte for byte.
std::string DateStampAt(const LocalTime& now, std::string_view zone);

}  // namespace quillet
