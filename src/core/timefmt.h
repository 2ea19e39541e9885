// Time stamps as the platform writes them (RFC 3339).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelkin {

// A moment as seconds since 1970-01-01T00:00:00Z and the nanoseconds
// within that second (0 to 999999999, also for moments before 1970).
struct UnixTime {
  int64_t seconds = 0;
  int32_t nanos = 0;

  friend auto operator<=>(const UnixTime&, const UnixTime&) = default;
};

// Reads "YYYY-MM-DDTHH:MM:SS", an optional fraction of a second (up to nine
// digits are kept, more are cut off), then "Z" or an offset "+hh:mm" /
// "-hh:mm". "T" and "Z" may be lower case. Fields must have exactly their
// digits and lie in range (the day within its month, leap years counted;
// no leap second). Anything else gives nothing.
std::optional<UnixTime> parseRFC3339(std::string_view text);

// Nanoseconds since 1970-01-01T00:00:00Z as a moment.
UnixTime unixFromNanos(int64_t nanoseconds);

// A moment's date and time of day in UTC, on the proleptic Gregorian
// calendar (the year before 1 is 0, then -1, …).
struct CivilTime {
  int64_t year = 1970;
  int month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
};
CivilTime civilUTC(int64_t unixSeconds);

// The current moment from the wall clock.
UnixTime unixNow();

// b - a in hours, as a real number.
double hoursBetween(UnixTime a, UnixTime b);

}  // namespace pelkin
