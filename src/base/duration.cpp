/*
 * Converts between int64 nanosecond counts and Go's duration text, and rounds such counts.
 * ParseDuration reads a sign, then repeats number and unit: leadingInt and leadingFraction eat
 * digits off the front of a view, and unitNanos supplies the factor. Magnitudes are held unsigned
 * up to 1<<63, so the smallest int64 can be parsed and printed although it has no positive
 * counterpart. FormatDuration builds its text from right to left, inserting each larger part in
 * front.
 */
#include "base/duration.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "base/quote.h"

namespace korvane::base {
namespace {

constexpr uint64_t kLimit = uint64_t{1} << 63;  // |math.MinInt64|

struct Unit {
  std::string_view name;
  uint64_t nanos;
};

// Two code points look alike as "micro", U+00B5 and U+03BC; both are read, and FormatDuration
// writes the first.
constexpr Unit kUnits[] = {
    {"ns", 1},         {"us", 1'000},        {"\u00b5s", 1'000},    {"\u03bcs", 1'000},
    {"ms", 1'000'000}, {"s", 1'000'000'000}, {"m", 60'000'000'000}, {"h", 3'600'000'000'000},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes leading digits; nullopt once the value passes 1<<63.
std::optional<uint64_t> leadingInt(std::string_view& s) {
  uint64_t x = 0;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // Tested before the multiplication, so x * 10 plus a digit cannot wrap around.
    if (x > kLimit / 10) return std::nullopt;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kLimit) return std::nullopt;
  }
  s.remove_prefix(i);
  return x;
}

// Consumes fraction digits; past 63 bits of them it only drops precision.
uint64_t leadingFraction(std::string_view& s, double& scale) {
  uint64_t x = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // Surplus digits are still consumed, so that the unit comes next in `s`.
    if (overflow) continue;
    if (x > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    const uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    x = y;
    // Grows only with digits kept in x, so x / scale stays the fraction: "25" gives 25 and 100.
    scale *= 10;
  }
  s.remove_prefix(i);
  return x;
}

std::optional<uint64_t> unitNanos(std::string_view name) {
  for (const Unit& u : kUnits) {
    if (u.name == name) return u.nanos;
  }
  return std::nullopt;
}

// Formats v / 10^prec as ".123" with trailing zeros (and an empty fraction)
// dropped, in front of `out`; returns v / 10^prec.
uint64_t prependFraction(std::string& out, uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>('0' + v % 10);
    // Digits come out lowest first, so nothing is kept before the first non-zero one: v = 1500
    // with prec = 3 puts ".5" in front and returns 1.
    print = print || digit != '0';
    if (print) digits.insert(digits.begin(), digit);
    v /= 10;
  }
  if (print) out.insert(0, "." + digits);
  return v;
}

}  // namespace

std::expected<Duration, Error> ParseDuration(std::string_view text) {
  const auto invalid = [&] { return std::unexpected(Error("time: invalid duration " + Quote(text))); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The one number accepted without a unit; the sign is already gone, so "-0" and "+0" pass too.
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  uint64_t total = 0;
  while (!s.empty()) {
    if (s[0] != '.' && !isDigit(s[0])) return invalid();
    const size_t before = s.size();
    auto whole = leadingInt(s);
    if (!whole) return invalid();
    const bool pre = s.size() != before;
    uint64_t fraction = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const size_t at = s.size();
      fraction = leadingFraction(s, scale);
      post = s.size() != at;
    }
    // One side of the point must have a digit: "1.s" and ".5s" are read, ".s" is not.
    if (!pre && !post) return invalid();
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
    if (i == 0) return std::unexpected(Error("time: missing unit in duration " + Quote(text)));
    const std::string_view name = s.substr(0, i);
    s.remove_prefix(i);
    const auto unit = unitNanos(name);
    if (!unit)
      return std::unexpected(Error("time: unknown unit " + Quote(name) + " in duration " + Quote(text)));
    uint64_t v = *whole;
    // Dividing the limit instead of multiplying v finds an overflow before it happens.
    if (v > kLimit / *unit) return invalid();
    v *= *unit;
    // For "1.5h", v is 3.6e12 here and 5 * (3.6e12 / 10) adds 1.8e12.
    if (fraction > 0) {
      // A double keeps nanosecond accuracy even for fractions of an hour.
      v += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(*unit) / scale));
      if (v > kLimit) return invalid();
    }
    total += v;
    if (total > kLimit) return invalid();
  }
  // Unsigned negation turns 1<<63 into the smallest int64; a positive duration must stay one below
  // that magnitude.
  if (negative) return Duration(static_cast<int64_t>(0 - total));
  if (total > kLimit - 1) return invalid();
  return Duration(static_cast<int64_t>(total));
}

std::string FormatDuration(Duration d) {
  const int64_t n = d.count();
  // Negated as unsigned, because -n would overflow for the smallest int64.
  uint64_t u = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out;
  if (u == 0) return "0s";
  if (u < 1'000'000'000) {
    // Below a second the unit shrinks so the number keeps its digits.
    int prec = 6;
    out = "ms";
    if (u < 1'000) {
      prec = 0;
      out = "ns";
    } else if (u < 1'000'000) {
      prec = 3;
      out = "\u00b5s";
    }
    u = prependFraction(out, u, prec);
    out.insert(0, std::to_string(u));
  } else {
    out = "s";
    // For 90.5 seconds this puts ".5" before the "s" and leaves 90, which then splits into "30"
    // and "1m": "1m30.5s".
    u = prependFraction(out, u, 9);
    out.insert(0, std::to_string(u % 60));
    u /= 60;
    if (u > 0) {
      out.insert(0, std::to_string(u % 60) + "m");
      u /= 60;
      if (u > 0) out.insert(0, std::to_string(u) + "h");
    }
  }
  return n < 0 ? "-" + out : out;
}

Duration RoundDuration(Duration d, Duration m) {
  const int64_t n = d.count();
  const int64_t step = m.count();
  if (step <= 0) return d;
  // The remainder takes the sign of n, hence the flip for negative values below.
  int64_t r = n % step;
  const auto lessThanHalf = [step](int64_t x) {
    // x is below step, so its double fits in uint64 where int64 could overflow.
    return static_cast<uint64_t>(x) * 2 < static_cast<uint64_t>(step);
  };
  if (n < 0) {
    r = -r;
    if (lessThanHalf(r)) return Duration(n + r);
    // Rounds away from zero unless that would pass the limit: -1.5s to whole seconds has r = 0.5s
    // and gives -2s.
    if (n >= std::numeric_limits<int64_t>::min() + (step - r)) return Duration(n - (step - r));
    return Duration(std::numeric_limits<int64_t>::min());
  }
  if (lessThanHalf(r)) return Duration(n - r);
  if (n <= std::numeric_limits<int64_t>::max() - (step - r)) return Duration(n + (step - r));
  return Duration(std::numeric_limits<int64_t>::max());
}

}  // namespace korvane::base
