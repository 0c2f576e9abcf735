/*
 * Checks a time value that is an instant with a UTC offset: equality and order go by the instant,
 * while text and civil fields follow the offset. The tests convert between civil fields, Unix
 * seconds and RFC 3339 text in both directions, so that two conversions that disagree are caught.
 * They also fix the edges: the zero value is the start of year one, malformed text is refused, and
 * differences too long for a nanosecond count stop at its limits.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>

namespace korvane::base {
namespace {

using namespace std::chrono_literals;

// The fields of a civil time, comparable and printable as one value.
std::tuple<int, int, int, int, int, int, int> fields(const CivilTime& c) {
  return {c.year, c.month, c.day, c.hour, c.minute, c.second, c.nanosecond};
}

TEST(Time, ZeroTimeIsYearOne) {
  const Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.RFC3339(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(fields(zero.Civil()), fields(CivilTime{1, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(Time::FromCivil({1, 1, 1}), zero);
  // Unix 0 is a set time like others, since the zero value is year one and not 1970.
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
  auto parsed = Time::ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->IsZero());
}

TEST(Time, RFC3339RoundTripsKeepingTheOffset) {
  struct Case {
    std::string_view text;
    int offset;
  };
  // The sign of an offset covers hours and minutes alike: -05:30 is -(5 * 3600 + 1800) = -19800,
  // and -00:30 must stay negative though its hour is zero. The last row is the zero instant as
  // seen at +08:00.
  const Case cases[] = {
      {"2024-02-29T20:00:05+08:00", 8 * 3600},
      {"2024-02-29T20:00:05.5Z", 0},
      {"1999-12-31T23:59:59.123456789-05:30", -(5 * 3600 + 1800)},
      {"2024-06-01T00:00:00-00:30", -1800},
      {"9999-12-31T23:59:59Z", 0},
      {"0001-01-01T08:00:00+08:00", 8 * 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto t = Time::ParseRFC3339(c.text);
    ASSERT_TRUE(t.has_value()) << t.error().Message();
    EXPECT_EQ(t->OffsetSeconds(), c.offset);
    EXPECT_EQ(t->RFC3339(), c.text);
  }
  // +08:00 and Z forms of one instant are equal and keep their own text.
  auto beijing = Time::ParseRFC3339("2024-03-01T04:00:05+08:00");
  auto utc = Time::ParseRFC3339("2024-02-29T20:00:05Z");
  ASSERT_TRUE(beijing && utc);
  EXPECT_EQ(*beijing, *utc);
  // 1709164800 is midnight UTC on 2024-02-29, and 20:00:05 adds 72005 seconds.
  EXPECT_EQ(beijing->UnixSeconds(), 1709164800 + 20 * 3600 + 5);
}

TEST(Time, FractionDigitsTrimmed) {
  struct Case {
    int32_t nanos;
    std::string_view want;
  };
  // Trailing zeros go and leading ones stay: 120'000'000 ns is .12, but 1 ns needs all nine
  // digits. A zero fraction drops the point as well.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {500'000'000, "1970-01-01T00:00:00.5Z"},
      {120'000'000, "1970-01-01T00:00:00.12Z"},
      {1, "1970-01-01T00:00:00.000000001Z"},
      {999'999'999, "1970-01-01T00:00:00.999999999Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(Time::FromUnix(0, c.nanos).RFC3339(), c.want);
  auto padded = Time::ParseRFC3339("2024-01-01T00:00:00.100Z");
  ASSERT_TRUE(padded.has_value());
  EXPECT_EQ(padded->RFC3339(), "2024-01-01T00:00:00.1Z");
  auto longer = Time::ParseRFC3339("2024-01-01T00:00:00.1234567891Z");  // beyond nanoseconds: cut
  ASSERT_TRUE(longer.has_value());
  EXPECT_EQ(longer->Nanosecond(), 123456789);
}

TEST(Time, ParseRefusesMalformedTexts) {
  // Most of these are one step away from a valid text. 1900 divides by 100 but not by 400, so it
  // has no 29 February. Second 60 is refused even though leap seconds exist, and a sign may not
  // stand in for a digit of the year.
  for (std::string_view text : {
           "",
           "2024-01-01",
           "2024-02-30T00:00:00Z",
           "2023-02-29T00:00:00Z",
           "1900-02-29T00:00:00Z",
           "2024-13-01T00:00:00Z",
           "2024-00-01T00:00:00Z",
           "2024-01-00T00:00:00Z",
           "2024-01-01T24:00:00Z",
           "2024-01-01T00:60:00Z",
           "2024-01-01T00:00:60Z",
           "2024-01-01 00:00:00Z",
           "2024-01-01T00:00:00",
           "2024-01-01T00:00:00+0800",
           "2024-01-01T00:00:00.Z",
           "2024-01-01T00:00:00Zjunk",
           "2024-1-01T00:00:00Z",
           "2024-01-01T00:00:00+24:00",
           "2024-01-01T00:00:00+08:60",
           "+024-01-01T00:00:00Z",
           "2024-01-01T00:00:0xZ",
       }) {
    SCOPED_TRACE(std::string(text));
    auto t = Time::ParseRFC3339(text);
    ASSERT_FALSE(t.has_value());
    // rfind from position 0 can match only at the front, so this tests for the prefix.
    EXPECT_EQ(t.error().Message().rfind("time: ", 0), 0u) << t.error().Message();
  }
}

TEST(Time, CivilConversionAcrossLeapYearsAndYearOne) {
  struct Case {
    CivilTime civil;
    int64_t unix;
  };
  // Expected values are built from a known day plus or minus whole days. For year 4, three years
  // of 365 days and then 31 + 28 days lead from the zero time to 29 February.
  const Case cases[] = {
      {{1970, 1, 1}, 0},
      {{2000, 3, 1}, 951868800},  // 2000 is a leap year (divisible by 400)
      {{2000, 2, 29}, 951868800 - 86400},
      {{1900, 3, 1}, -2203891200},  // 1900 is not
      {{1900, 2, 28}, -2203891200 - 86400},
      {{2024, 2, 29}, 1709164800},
      {{1600, 2, 29}, -11670998400},
      {{2100, 3, 1}, 4107542400},
      {{2100, 2, 28}, 4107542400 - 86400},
      {{1, 1, 1}, -62135596800},
      {{1, 12, 31, 23, 59, 59}, -62135596800 + 364 * 86400 + 86399},  // year 1 is not a leap year
      {{4, 2, 29}, -62135596800 + (3 * 365 + 31 + 28) * 86400},       // year 4 is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(fields(c.civil)));
    const Time t = Time::FromCivil(c.civil);
    EXPECT_EQ(t.UnixSeconds(), c.unix);
    EXPECT_EQ(fields(t.Civil()), fields(c.civil));
  }
  // One second before the zero time is the last second of year 0.
  EXPECT_EQ(fields(Time().Add(-1s).Civil()), fields(CivilTime{0, 12, 31, 23, 59, 59, 0}));
}

TEST(Time, BeijingTimeOfEveningUtcIsNextDay) {
  const Time utc = Time::FromCivil({2024, 12, 31, 20, 0, 0});
  const Time beijing = utc.Beijing();
  EXPECT_EQ(fields(beijing.Civil()), fields(CivilTime{2025, 1, 1, 4, 0, 0, 0}));
  EXPECT_EQ(beijing.RFC3339(), "2025-01-01T04:00:00+08:00");
  EXPECT_EQ(beijing.Format("%Y-%m-%d %H:%M:%S %%"), "2025-01-01 04:00:00 %");
  EXPECT_EQ(beijing, utc);
  EXPECT_EQ(beijing.UTC().RFC3339(), "2024-12-31T20:00:00Z");
  // FromCivil reads the fields as local to the offset it is given, so 04:00 here is 20:00 UTC on
  // the day before.
  EXPECT_EQ(Time::FromCivil({2025, 1, 1, 4, 0, 0}, kBeijingOffsetSeconds), utc);
}

TEST(Time, ArithmeticAndOrdering) {
  const Time a = Time::FromUnix(10, 100);
  // A negative nanosecond part borrows from the seconds: 10 s and 100 ns less 200 ns is 9 s and
  // 999'999'900 ns.
  EXPECT_EQ(a.Add(-200ns), Time::FromUnix(9, 999'999'900));
  EXPECT_EQ(a.Add(1500ms), Time::FromUnix(11, 500'000'100));
  EXPECT_EQ(Time::FromUnix(10, 5).Sub(Time::FromUnix(8, 7)), 2s - 2ns);
  EXPECT_LT(Time::FromUnix(8, 7), Time::FromUnix(10, 5));
  EXPECT_EQ(a.In(3600).Add(1s).OffsetSeconds(), 3600);
  EXPECT_EQ(Time::FromUnixNanos(-1), Time::FromUnix(-1, 999'999'999));
  EXPECT_EQ(Time::FromUnixNanos(-1).UnixNanos(), -1);
  EXPECT_EQ(Time::FromUnix(5, -1), Time::FromUnix(4, 999'999'999));
}

TEST(Time, FarApartInstantsSaturate) {
  // "How long since last seen" with an unset (zero) time must not overflow.
  constexpr Duration kMax{std::numeric_limits<int64_t>::max()};
  constexpr Duration kMin{std::numeric_limits<int64_t>::min()};
  const Time now = Time::FromUnix(1'700'000'000);
  // A signed 64-bit count of nanoseconds reaches about 292 years, and year one is far further
  // back, so the result is held at the limit on the proper side instead of wrapping round.
  EXPECT_EQ(now.Sub(Time()), kMax);
  EXPECT_EQ(Time().Sub(now), kMin);
  EXPECT_EQ(Time().UnixNanos(), std::numeric_limits<int64_t>::min());
  // The earlier time is exactly -2^63 ns, so the difference is 2^63, one more than the maximum,
  // and is clamped. The next check is one nanosecond closer and reaches the maximum exactly.
  EXPECT_EQ(Time::FromUnix(0).Sub(Time::FromUnix(-9'223'372'036, -854'775'808)), kMax);
  EXPECT_EQ(Time::FromUnix(0).Sub(Time::FromUnix(-9'223'372'036, -854'775'807)), kMax);
}

}  // namespace
}  // namespace korvane::base
