/*
 * Checks the string helpers of the metrics text format: escaping, number formatting and label
 * lists. Each is called directly with tables of inputs and exact outputs, without a registry.
 */
#include "metrics/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvane::metrics {
namespace {

TEST(MetricsText, EscapesHelpAndLabelValues) {
  struct Case {
    std::string in, help, label;
  } cases[] = {
      {"plain", "plain", "plain"},
      {"a\\b", "a\\\\b", "a\\\\b"},
      {"say \"hi\"", "say \"hi\"", "say \\\"hi\\\""},
      {"two\nlines", "two\\nlines", "two\\nlines"},
      {"GET /r/{short}", "GET /r/{short}", "GET /r/{short}"},
      {"首尔", "首尔", "首尔"},
  };
  // The two escapers differ on the double quote alone: help text leaves it as it is, while a label
  // value, which stands inside quotes, escapes it. Braces and non-ASCII text pass through both.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapeHelp(c.in), c.help);
    EXPECT_EQ(EscapeLabelValue(c.in), c.label);
  }
}

TEST(MetricsText, FormatsValuesAsTheFormatReadsThem) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {2.5, "2.5"},
      {0.0005, "0.0005"},
      {6.1304e-05, "6.1304e-05"},
      {1799056357.632436, "1.799056357632436e+09"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatValue(c.v), c.text);
    // NaN never equals itself, so the round trip is limited to finite values.
    if (std::isfinite(c.v)) EXPECT_EQ(std::stod(FormatValue(c.v)), c.v) << "reads back exactly";
  }
  // 2^64 - 1 needs 64 bits and a double has 53, so going through a double would round it up to
  // 18446744073709551616. Integers need a path of their own.
  EXPECT_EQ(FormatValue(std::numeric_limits<uint64_t>::max()), "18446744073709551615")
      << "a count stays exact past what a double holds";
}

TEST(MetricsText, LabelTextQuotesEveryValue) {
  // With no labels the braces disappear too, leaving a bare metric name.
  EXPECT_EQ(LabelText({}), "");
  EXPECT_EQ(LabelText({{"route", "GET /r/{short}"}, {"code", "200"}}),
            R"({route="GET /r/{short}",code="200"})");
  EXPECT_EQ(LabelText({{"v", "a\"b\\c\nd"}}), R"({v="a\"b\\c\nd"})");
}

}  // namespace
}  // namespace korvane::metrics
