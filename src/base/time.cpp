/*
 * Represents an instant as whole Unix seconds plus nanoseconds, with a UTC offset that only
 * affects how it is shown. Calendar fields become seconds through daysFromCivil and come back
 * through civilFromDays, with the offset subtracted on the way in and added on the way out. The
 * code keeps nanos_ from 0 to 999999999, also before 1970, which is why floorDiv replaces plain
 * division. Format, RFC3339 and ParseRFC3339 convert to and from text on top of this.
 */
#include "base/time.h"

#include <charconv>
#include <chrono>
#include <limits>

#include "base/format.h"

namespace korvane::base {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so a leap day falls at the end of its year. 1970-01-01 becomes
  // year 1969, era 4, year of era 369, day 306: 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first: year -1 belongs to era -1
  // as its year 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence
// January 1; the final m <= 2 moves the year from 1969 to 1970.
void civilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Rounds toward negative infinity, so the remainder has the divisor's sign: -1 ns is second -1
// plus 999999999 ns.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Reads exactly `count` digits, with no sign or blank, and leaves `out` alone on failure.
bool digits(std::string_view text, size_t pos, size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

}  // namespace

Time Time::Now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return FromUnixNanos(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

Time Time::FromUnixNanos(int64_t nanos) {
  return FromUnix(floorDiv(nanos, kNanosPerSecond),
                  static_cast<int32_t>(nanos - floorDiv(nanos, kNanosPerSecond) * kNanosPerSecond));
}

Time Time::FromUnix(int64_t seconds, int32_t nanos) {
  Time t;
  // Nanoseconds outside one second are carried over: 1500000000 adds one second and leaves
  // 500000000.
  t.seconds_ = seconds + floorDiv(nanos, kNanosPerSecond);
  t.nanos_ = static_cast<int32_t>(nanos - floorDiv(nanos, kNanosPerSecond) * kNanosPerSecond);
  return t;
}

Time Time::FromCivil(const CivilTime& c, int offsetSeconds) {
  const int64_t local =
      daysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
  // Local time minus offset is UTC: 12:00 at +02:00 is 10:00. The fields are not range-checked
  // here; ParseRFC3339 does that before it calls.
  Time t = FromUnix(local - offsetSeconds, c.nanosecond);
  t.offset_ = offsetSeconds;
  return t;
}

int64_t Time::UnixNanos() const {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Saturates slightly inside the true limit, at seconds above 9223372035, so that the product
  // plus nanos_ below cannot overflow.
  if (seconds_ > kMax / kNanosPerSecond - 1) return kMax;
  if (seconds_ < kMin / kNanosPerSecond + 1) return kMin;
  return seconds_ * kNanosPerSecond + nanos_;
}

// The same instant seen at another offset; seconds_ is untouched.
Time Time::In(int offsetSeconds) const {
  Time t = *this;
  t.offset_ = offsetSeconds;
  return t;
}

CivilTime Time::Civil() const {
  const int64_t local = seconds_ + offset_;
  // Floored, so one second before the epoch is day -1 at second 86399, 23:59:59.
  const int64_t days = floorDiv(local, 86400);
  const int64_t secondOfDay = local - days * 86400;
  CivilTime c;
  civilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(secondOfDay / 3600);
  c.minute = static_cast<int>(secondOfDay / 60 % 60);
  c.second = static_cast<int>(secondOfDay % 60);
  c.nanosecond = nanos_;
  return c;
}

Time Time::Add(Duration d) const {
  Time t = FromUnix(seconds_, 0);
  const int64_t ns = d.count();
  t.seconds_ += floorDiv(ns, kNanosPerSecond);
  // Both parts are non-negative and below one second, so at most one second is carried, also for a
  // negative d.
  const int64_t nanos = nanos_ + (ns - floorDiv(ns, kNanosPerSecond) * kNanosPerSecond);
  t.seconds_ += nanos / kNanosPerSecond;
  t.nanos_ = static_cast<int32_t>(nanos % kNanosPerSecond);
  t.offset_ = offset_;
  return t;
}

Duration Time::Sub(const Time& earlier) const {
  // Saturates as Go does: the zero time lies further from today than int64 nanoseconds reach.
  constexpr Duration kMax{std::numeric_limits<int64_t>::max()};
  constexpr Duration kMin{std::numeric_limits<int64_t>::min()};
  int64_t seconds = 0;
  int64_t nanos = nanos_ - earlier.nanos_;
  if (__builtin_sub_overflow(seconds_, earlier.seconds_, &seconds))
    return seconds_ > earlier.seconds_ ? kMax : kMin;
  // Borrows a second: 5.2 s less 3.9 s starts as 2 s and -700000000 ns and becomes 1 s and
  // 300000000 ns.
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    if (__builtin_sub_overflow(seconds, 1, &seconds)) return kMin;
  }
  int64_t total = 0;
  if (__builtin_mul_overflow(seconds, kNanosPerSecond, &total)) return seconds > 0 ? kMax : kMin;
  // nanos is non-negative by now, so this sum can only overflow upward.
  if (__builtin_add_overflow(total, nanos, &total)) return kMax;
  return Duration(total);
}

std::string Time::Format(std::string_view layout) const {
  const CivilTime c = Civil();
  std::string out;
  for (size_t i = 0; i < layout.size(); ++i) {
    // A lone % at the end is copied as it is.
    if (layout[i] != '%' || i + 1 == layout.size()) {
      out += layout[i];
      continue;
    }
    switch (layout[++i]) {
      case 'Y':
        out += Sprintf("%04d", c.year);
        break;
      case 'm':
        out += Sprintf("%02d", c.month);
        break;
      case 'd':
        out += Sprintf("%02d", c.day);
        break;
      case 'H':
        out += Sprintf("%02d", c.hour);
        break;
      case 'M':
        out += Sprintf("%02d", c.minute);
        break;
      case 'S':
        out += Sprintf("%02d", c.second);
        break;
      default:
        // An unknown letter is written without its %, so %% gives a single %.
        out += layout[i];
    }
  }
  return out;
}

std::string Time::RFC3339() const {
  std::string out = Format("%Y-%m-%dT%H:%M:%S");
  if (nanos_ != 0) {
    // Padding to nine digits keeps the leading zeros: 1000 ns prints as .000001. As nanos_ is not
    // zero, stripping the trailing zeros stops at a digit.
    std::string fraction = Sprintf("%09d", nanos_);
    while (fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  if (offset_ == 0) return out + "Z";
  const int minutes = (offset_ < 0 ? -offset_ : offset_) / 60;
  return out + Sprintf("%c%02d:%02d", offset_ < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

std::expected<Time, Error> Time::ParseRFC3339(std::string_view text) {
  auto bad = [&] {
    return std::unexpected(
        Error(Sprintf("time: cannot parse %.*s as RFC 3339", static_cast<int>(text.size()), text.data())));
  };
  CivilTime c;
  // 20 characters is the shortest form, with a Z and no fraction; this check also makes the fixed
  // positions below valid to read.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':')
    return bad();
  if (!digits(text, 0, 4, c.year) || !digits(text, 5, 2, c.month) || !digits(text, 8, 2, c.day) ||
      !digits(text, 11, 2, c.hour) || !digits(text, 14, 2, c.minute) || !digits(text, 17, 2, c.second))
    return bad();
  size_t pos = 19;
  if (text[pos] == '.') {
    size_t start = ++pos;
    int64_t nanos = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the ninth are read but dropped, which truncates to the nanosecond.
      if (pos - start < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == start) return bad();
    // Scales short fractions: .25 gives 25, then seven more zeros make 250000000.
    for (size_t n = pos - start; n < 9; ++n) nanos *= 10;
    c.nanosecond = static_cast<int>(nanos);
  }
  int offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z') && pos + 1 == text.size()) {
    // Z must be the last character, and a numeric offset must fill exactly the last six, so
    // trailing text is refused.
    offset = 0;
  } else if (pos + 6 == text.size() && (text[pos] == '+' || text[pos] == '-') && text[pos + 3] == ':') {
    int hh = 0, mm = 0;
    if (!digits(text, pos + 1, 2, hh) || !digits(text, pos + 4, 2, mm) || hh > 23 || mm > 59) return bad();
    offset = (hh * 3600 + mm * 60) * (text[pos] == '-' ? -1 : 1);
  } else {
    return bad();
  }
  const bool leap = (c.year % 4 == 0 && c.year % 100 != 0) || c.year % 400 == 0;
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes the table. February 29 passes in 2000 but not in 1900,
  // and second 60 is refused.
  if (c.month < 1 || c.month > 12 || c.day < 1 ||
      c.day > kMonthDays[c.month - 1] + (c.month == 2 && leap ? 1 : 0) || c.hour > 23 || c.minute > 59 ||
      c.second > 59)
    return bad();
  return FromCivil(c, offset);
}

}  // namespace korvane::base
