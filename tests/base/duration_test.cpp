/*
 * Tests formatting, parsing and rounding of nanosecond durations with tables of inputs and exact
 * results. Most effort goes to the edges of the 64-bit range, where a sum, a sign change or a
 * doubled remainder could overflow. A round trip ties the formatter and the parser together.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvane::base {
namespace {

using namespace std::chrono_literals;
constexpr Duration kMax{std::numeric_limits<int64_t>::max()};
// One further from zero than kMax, so its magnitude does not fit a positive Duration and negating
// it would overflow.
constexpr Duration kMin{std::numeric_limits<int64_t>::min()};

TEST(FormatDuration, GoForms) {
  struct Case {
    Duration d;
    std::string_view want;
  };
  // Once a larger unit appears the smaller ones stay, even at zero: 2h is "2h0m0s". Below one
  // second a single unit is used, so 2200us becomes "2.2ms".
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1\u00b5s"},
      {1500ns, "1.5\u00b5s"},
      {2200us, "2.2ms"},
      {15ms, "15ms"},
      {999999999ns, "999.999999ms"},
      {1204ms, "1.204s"},
      {8s, "8s"},
      {90s, "1m30s"},
      {60500ms, "1m0.5s"},
      {2h, "2h0m0s"},
      {100h + 1ns, "100h0m0.000000001s"},
      {-1s, "-1s"},
      {-1500ms, "-1.5s"},
      {-15ms, "-15ms"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d.count());
    EXPECT_EQ(FormatDuration(c.d), c.want);
  }
}

TEST(ParseDuration, AcceptsGoSyntax) {
  struct Case {
    std::string_view text;
    Duration want;
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so whole numbers must stay integers.
  // 0.3333333333333333333h falls short of 20 minutes by far less than a nanosecond and must still
  // give 20 minutes. The fraction with 21 digits has more than an int64 can hold.
  const Case cases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"+0", 0ns},
      {"500ms", 500ms},
      {"1m30s", 90s},
      {"1.5h", 90min},
      {"-2s", -2s},
      {"+5s", 5s},
      {"5.0s", 5s},
      {"5.s", 5s},
      {".5s", 500ms},
      {"1.004s", 1004ms},
      {"100.00100s", 100001ms},
      {"10ns", 10ns},
      {"11us", 11us},
      {"12\u00b5s", 12us},  // micro sign
      {"12\u03bcs", 12us},  // Greek mu
      {"16h", 16h},
      {"10.5s4m", 4min + 10500ms},
      {"-2m3.4s", -(2min + 3400ms)},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {"0.3333333333333333333h", 20min},
      {"0.830103483285477580700h", 49min + 48s + 372539827ns},
      {"9007199254740993ns", Duration((int64_t{1} << 53) + 1)},
      {"9223372036854775807ns", kMax},
      {"9223372036854775.807us", kMax},
      {"9223372036s854ms775us807ns", kMax},
      {"-9223372036854775808ns", kMin},
      {"-2562047h47m16.854775808s", kMin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d.has_value()) << d.error().Message();
    EXPECT_EQ(*d, c.want);
  }
}

TEST(ParseDuration, RefusesWithGoMessages) {
  struct Case {
    std::string_view text, message;
  };
  // Overflow is refused, not clamped: 3000000h is 1.08e19 ns, above the limit of about 9.22e18
  // though it would fit an unsigned 64-bit number. 9223372036854775808ns is refused here but
  // accepted with a minus sign. In the raw string, \xff is four visible characters, whereas the
  // input is a single byte.
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"5 s", R"(time: unknown unit " s" in duration "5 s")"},
      {"1.5.5s", R"(time: missing unit in duration "1.5.5s")"},
      {"\xff", R"(time: invalid duration "\xff")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
      {"9223372036854ms775us808ns", R"(time: invalid duration "9223372036854ms775us808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
  };
  for (const Case& c : cases) {
    // PrintToString escapes the invalid byte, so the trace stays readable.
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    auto d = ParseDuration(c.text);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().Message(), c.message);
  }
}

TEST(Duration, FormatParsesBack) {
  // Includes both limits, since kMin survives only if neither direction passes through its
  // positive counterpart.
  for (Duration d :
       std::initializer_list<Duration>{1ns, 1500ns, 15ms, 1204ms, 90s, 2h + 1ns, -3s, kMax, kMin}) {
    auto back = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(back.has_value()) << FormatDuration(d);
    EXPECT_EQ(*back, d);
  }
}

TEST(RoundDuration, HalfAwayFromZeroAndSaturating) {
  struct Case {
    Duration d, m, want;
  };
  // A step of zero or less returns the value unchanged. 2m30s is halfway and goes to 3m, its
  // negative to -3m. For 9e18 by 5e18 the remainder 4e18 rounds up to 1e19, which does not fit, so
  // the result is kMax. In the last case the remainder is about 6.9e18, and doubling it to compare
  // with the step would overflow.
  const Case cases[] = {
      {0ns, 1s, 0ns},
      {1min, -11s, 1min},
      {1min, 0ns, 1min},
      {1min, 1ns, 1min},
      {2min + 10s, 1min, 2min},
      {2min + 30s, 1min, 3min},
      {-2min - 10s, 1min, -2min},
      {-2min - 30s, 1min, -3min},
      {1204400us, 1ms, 1204ms},
      {1500us, 1ms, 2ms},
      {Duration(8'000'000'000'000'000'000), Duration(3'000'000'000'000'000'000),
       Duration(9'000'000'000'000'000'000)},
      {Duration(9'000'000'000'000'000'000), Duration(5'000'000'000'000'000'000), kMax},
      {Duration(-9'000'000'000'000'000'000), Duration(5'000'000'000'000'000'000), kMin},
      {Duration((int64_t{3} << 61) - 1), Duration(int64_t{3} << 61), Duration(int64_t{3} << 61)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.d.count() << " to " << c.m.count());
    EXPECT_EQ(RoundDuration(c.d, c.m), c.want);
  }
}

}  // namespace
}  // namespace korvane::base
