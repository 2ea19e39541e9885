/*
 * Turns RFC 3339 time stamps into seconds and nanoseconds since 1970, and seconds back into a UTC
 * calendar date, by arithmetic alone with no time-zone library. parseRFC3339 reads its fields
 * through digits and expect, which move the shared index only on success, checks their ranges,
 * converts the date with daysFromCivil and subtracts the written offset. unixFromNanos and
 * civilUTC split a count with floorDivide, so a moment before 1970 falls in the earlier second or
 * day, and civilFromDays inverts daysFromCivil. hoursBetween subtracts the two fields separately,
 * so the nanosecond difference may be negative.
 */
#include "core/timefmt.h"

#include <chrono>

namespace pelkin {
namespace {

// Reads exactly `n` decimal digits at s[i] and moves past them.
bool digits(std::string_view s, size_t& i, int n, int& out) {
  // The length is checked before any byte is read, so a short text fails without reading past its
  // end; on failure neither `i` nor `out` changes.
  if (i + n > s.size()) return false;
  int v = 0;
  for (int k = 0; k < n; ++k) {
    char c = s[i + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  i += n;
  out = v;
  return true;
}

// Takes one character equal to `a`, or to `b` when `b` is nonzero; 0 means no alternative, which
// is how 'T'/'t' and 'Z'/'z' are both accepted.
bool expect(std::string_view s, size_t& i, char a, char b = 0) {
  if (i >= s.size() || (s[i] != a && (b == 0 || s[i] != b))) return false;
  ++i;
  return true;
}

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `m` must be 1 to 12; parseRFC3339 checks the month before it calls this, through the
  // short-circuit of ||.
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Counts years from March so that February, with its leap day, ends the year; e.g. 2000-01-15 is
  // handled as the tenth month of 1999.
  y -= m <= 2;
  // Eras of 400 years; subtracting 399 makes the division round down for negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Worked check: 1970-01-01 gives y=1969, era 4, yoe 369, doy 306, doe 135080, and
  // 4*146097+135080-719468 = 0.
  return era * 146097 + doe - 719468;
}

// a / b in whole units toward minus infinity, and what is left (0 to b - 1):
// a moment before 1970 lies in the second, or day, that began before it.
void floorDivide(int64_t a, int64_t b, int64_t& quotient, int64_t& remainder) {
  // C++ division truncates toward zero: -1 / 86400 gives 0 rem -1, corrected here to -1 rem 86399,
  // the last second of 1969-12-31.
  quotient = a / b;
  remainder = a % b;
  if (remainder < 0) {
    remainder += b;
    --quotient;
  }
}

// A date of the proleptic Gregorian calendar from its days since 1970-01-01.
void civilFromDays(int64_t days, int64_t& year, int& month, int& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  // Subtracts the leap days already passed in the era so that yoe comes out 0 to 399, even on an
  // era's last day.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the year after the one that began in March.
  year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

std::optional<UnixTime> parseRFC3339(std::string_view s) {
  size_t i = 0;
  int year, month, day, hour, minute, second;
  if (!digits(s, i, 4, year) || !expect(s, i, '-') || !digits(s, i, 2, month) || !expect(s, i, '-') ||
      !digits(s, i, 2, day) || !expect(s, i, 'T', 't') || !digits(s, i, 2, hour) || !expect(s, i, ':') ||
      !digits(s, i, 2, minute) || !expect(s, i, ':') || !digits(s, i, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  int32_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int count = 0;
    // Counting continues past nine digits so that every digit is consumed; only the first nine
    // enter `nanos`.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++count) {
      if (count < 9) nanos = nanos * 10 + (s[i] - '0');
    }
    if (count == 0) return std::nullopt;
    // Scales to nanoseconds: ".5" gives 500000000.
    for (int k = count; k < 9; ++k) nanos *= 10;
  }
  int offsetSeconds = 0;
  if (expect(s, i, 'Z', 'z')) {
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    const int sign = s[i++] == '-' ? -1 : 1;
    int oh, om;
    // The offset needs its colon: "+0530" is refused.
    if (!digits(s, i, 2, oh) || !expect(s, i, ':') || !digits(s, i, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offsetSeconds = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  // The local time less its offset is the moment in UTC.
  const int64_t local = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // E.g. "1970-01-01T01:00:00+01:00" gives 3600 - 3600 = 0; offsets are whole minutes, so `nanos`
  // stays as read.
  return UnixTime{local - offsetSeconds, nanos};
}

UnixTime unixFromNanos(int64_t nanoseconds) {
  int64_t sec, rem;
  // E.g. -1 nanosecond gives second -1 with nanos 999999999.
  floorDivide(nanoseconds, 1000000000, sec, rem);
  return UnixTime{sec, static_cast<int32_t>(rem)};
}

CivilTime civilUTC(int64_t unixSeconds) {
  int64_t days, rem;
  floorDivide(unixSeconds, 86400, days, rem);
  CivilTime t;
  civilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rem / 3600);
  t.minute = static_cast<int>(rem % 3600 / 60);
  t.second = static_cast<int>(rem % 60);
  return t;
}

UnixTime unixNow() {
  using namespace std::chrono;
  // system_clock counts from 1970-01-01 UTC, the epoch this type uses.
  return unixFromNanos(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count());
}

double hoursBetween(UnixTime a, UnixTime b) {
  // E.g. a = {0, 900000000}, b = {1, 100000000}: 1 + (-0.8) = 0.2 seconds.
  const double seconds = static_cast<double>(b.seconds - a.seconds) + (b.nanos - a.nanos) / 1e9;
  return seconds / 3600;
}

}  // namespace pelkin
