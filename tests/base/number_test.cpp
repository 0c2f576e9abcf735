/*
 * Drives the number parsers and the float formatter through tables of text and expected outcome,
 * following the rules and error texts of Go's strconv. Integer results and the float table go to
 * one shared checker, which decides by the expected kind of failure whether to compare the value
 * or to match the error. The tables put values on both sides of a limit next to each other, so
 * that a bound shifted by one shows up.
 */
#include "base/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace korvane::base {
namespace {

// The kind of failure a parse is expected to end in.
enum class Fails { kNo, kSyntax, kRange };

// want is read only for kNo, so failing rows can hold a filler such as 0, and an empty want checks
// success alone. A failed ASSERT returns from this helper and not from the calling test, so the
// caller's loop still goes on to its next row.
template <class T>
void expectParse(const std::expected<T, Error>& got, Fails fails, std::optional<T> want) {
  switch (fails) {
    case Fails::kNo:
      // The message is built only when the assertion fails, so error() is not called on a result
      // that holds a value.
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      if (want) {
        EXPECT_EQ(*got, *want);
      }
      break;
    case Fails::kSyntax:
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(Is(got.error(), ErrSyntax())) << got.error().Message();
      break;
    case Fails::kRange:
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(Is(got.error(), ErrRange())) << got.error().Message();
      break;
  }
}

TEST(ParseInt, BaseZeroLikeGo) {
  struct Case {
    std::string_view text;
    int bits;
    Fails fails;
    int64_t want;
  };
  // Base 0 takes the base from the prefix: 0x1F is 16 + 15 = 31, and both 0o17 and 017 are octal,
  // 8 + 7 = 15. That is why 08 is a syntax error. An underscore may stand between digits or after
  // the prefix, but not first, last or doubled. The negative side reaches one further: at 32 bits
  // -2147483648 fits and 2147483648 does not.
  const Case cases[] = {
      {"0", 64, Fails::kNo, 0},
      {"-0", 64, Fails::kNo, 0},
      {"+5", 64, Fails::kNo, 5},
      {"0x1F", 64, Fails::kNo, 31},
      {"0X1f", 64, Fails::kNo, 31},
      {"0o17", 64, Fails::kNo, 15},
      {"017", 64, Fails::kNo, 15},
      {"0b101", 64, Fails::kNo, 5},
      {"-0x80", 64, Fails::kNo, -128},
      {"1_000", 64, Fails::kNo, 1000},
      {"0x_1F", 64, Fails::kNo, 31},
      {"9223372036854775807", 64, Fails::kNo, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", 64, Fails::kNo, std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", 64, Fails::kRange, 0},
      {"99999999999999999999", 64, Fails::kRange, 0},
      {"2147483647", 32, Fails::kNo, 2147483647},
      {"-2147483648", 32, Fails::kNo, -2147483648LL},
      {"2147483648", 32, Fails::kRange, 0},
      {"-2147483649", 32, Fails::kRange, 0},
      {"", 64, Fails::kSyntax, 0},
      {"-", 64, Fails::kSyntax, 0},
      {"12a", 64, Fails::kSyntax, 0},
      {"08", 64, Fails::kSyntax, 0},
      {"0x", 64, Fails::kSyntax, 0},
      {"+-1", 64, Fails::kSyntax, 0},
      {" 1", 64, Fails::kSyntax, 0},
      {"1__0", 64, Fails::kSyntax, 0},
      {"_1", 64, Fails::kSyntax, 0},
      {"1_", 64, Fails::kSyntax, 0},
      {"1.5", 64, Fails::kSyntax, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" bits " << c.bits);
    expectParse(ParseInt(c.text, 0, c.bits), c.fails, std::optional(c.want));
  }
}

TEST(ParseInt, FixedBaseRefusesPrefixesAndUnderscores) {
  // With the base given, x and the underscore are just bad characters, and the leading zero of 080
  // no longer means octal. The empty optional has its type spelled out because T could not be
  // deduced from std::nullopt.
  expectParse(ParseInt("0x50", 10, 64), Fails::kSyntax, std::optional<int64_t>());
  expectParse(ParseInt("1_000", 10, 64), Fails::kSyntax, std::optional<int64_t>());
  expectParse(ParseInt("080", 10, 64), Fails::kNo, std::optional<int64_t>(80));
  expectParse(ParseInt("ff", 16, 64), Fails::kNo, std::optional<int64_t>(255));
}

TEST(ParseInt, MessagesNameTheFunctionAndText) {
  EXPECT_EQ(ParseInt("12a", 0, 64).error().Message(), R"(strconv.ParseInt: parsing "12a": invalid syntax)");
  EXPECT_EQ(ParseInt("-9223372036854775809", 0, 64).error().Message(),
            R"(strconv.ParseInt: parsing "-9223372036854775809": value out of range)");
  // An unsigned parse takes no sign, so -1 is bad syntax and not a value out of range.
  EXPECT_EQ(ParseUint("-1", 0, 32).error().Message(), R"(strconv.ParseUint: parsing "-1": invalid syntax)");
}

TEST(ParseUint, RangeBySize) {
  struct Case {
    std::string_view text;
    int bits;
    Fails fails;
    uint64_t want;
  };
  // 4294967295 is 2^32 - 1, the last value that fits 32 bits. The plus sign is refused here,
  // though ParseInt takes it.
  const Case cases[] = {
      {"4294967295", 32, Fails::kNo, 4294967295u},
      {"0xffffffff", 32, Fails::kNo, 4294967295u},
      {"4294967296", 32, Fails::kRange, 0},
      {"18446744073709551615", 64, Fails::kNo, std::numeric_limits<uint64_t>::max()},
      {"18446744073709551616", 64, Fails::kRange, 0},
      {"+1", 32, Fails::kSyntax, 0},
      {"-1", 32, Fails::kSyntax, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    expectParse(ParseUint(c.text, 0, c.bits), c.fails, std::optional(c.want));
  }
}

TEST(ParseFloat, DecimalHexAndSpecials) {
  struct Case {
    std::string_view text;
    Fails fails;
    double want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // A hex float needs its p exponent, a power of two: 0x1p-2 is 1/4 and 0x1.8p1 is 1.5 * 2 = 3,
  // but 0x1 alone is refused. Too small a value becomes 0 without an error (1e-400), while too
  // large a one is a range error and not infinity.
  const Case cases[] = {
      {"1.5", Fails::kNo, 1.5},        {"-2", Fails::kNo, -2},          {"+3e2", Fails::kNo, 300},
      {".5", Fails::kNo, 0.5},         {"5.", Fails::kNo, 5},           {"1E-2", Fails::kNo, 0.01},
      {"1_000.5", Fails::kNo, 1000.5}, {"0x1p-2", Fails::kNo, 0.25},    {"0x1.8p1", Fails::kNo, 3},
      {"inf", Fails::kNo, inf},        {"-Infinity", Fails::kNo, -inf}, {"+INF", Fails::kNo, inf},
      {"1e-400", Fails::kNo, 0},       {"1e400", Fails::kRange, 0},     {"-1e400", Fails::kRange, 0},
      {"0x1", Fails::kSyntax, 0},      {"0x1p", Fails::kSyntax, 0},     {"+nan", Fails::kSyntax, 0},
      {"infin", Fails::kSyntax, 0},    {"1e", Fails::kSyntax, 0},       {"1__0", Fails::kSyntax, 0},
      {"", Fails::kSyntax, 0},         {" 1", Fails::kSyntax, 0},       {"1.2.3", Fails::kSyntax, 0},
      {"e5", Fails::kSyntax, 0},       {".", Fails::kSyntax, 0},        {"nan(1)", Fails::kSyntax, 0},
      {"1,5", Fails::kSyntax, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    expectParse(ParseFloat(c.text), c.fails, std::optional(c.want));
  }
  // NaN is not equal to itself, so it cannot go through the table's comparison.
  auto nan = ParseFloat("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(ParseBool, GoSpellings) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(yes), true) << yes;
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"})
    EXPECT_EQ(ParseBool(no), false) << no;
  for (std::string_view bad : {"", "yes", "tRUE", "2", " true"}) {
    auto b = ParseBool(bad);
    ASSERT_FALSE(b.has_value()) << bad;
    EXPECT_TRUE(Is(b.error(), ErrSyntax()));
  }
}

TEST(FormatFloat, ShortestGoForm) {
  struct Case {
    double value;
    std::string_view want;
  };
  // The exponent form begins at 1e6 and below 1e-4, even where the plain digits would be short:
  // 100000 stays plain and 0.00001 becomes 1e-05. The exponent has at least two digits. The sum
  // 0.1 + 0.2 needs 17 digits to read back as the same double.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {0.5, "0.5"},
      {50, "50"},
      {100000, "100000"},
      {1e6, "1e+06"},
      {123456789, "1.23456789e+08"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-2.5, "-2.5"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatFloat(c.value), c.want);
  }
}

}  // namespace
}  // namespace korvane::base
