/*
 * Pins down the bar chart that spark draws from rate samples: one glyph a column, its height a
 * share of the highest sample, and a row of ░ when no sample is above zero.
 */
#include "console/spark.h"

#include <gtest/gtest.h>

#include "console/text_width.h"

namespace korvane::console {
namespace {

std::vector<records::Sample> samples(std::initializer_list<double> rates) {
  std::vector<records::Sample> out;
  for (double r : rates) out.push_back({static_cast<int>(out.size()) * 100, r});
  return out;
}

std::string repeat(const char* s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Heights go in eighths: 10, 20 and 40 against the peak of 40 give 2/8, 4/8 and 8/8. The peak is
// that of the samples, not of the columns: 10 and 30 share one column at 20, and 20/30 is a little
// over 5/8, hence ▅ and not █.
TEST(Spark, Levels) {
  struct Case {
    const char* name;
    std::vector<records::Sample> in;
    int width;
    std::string want;
  } cases[] = {
      {"three samples spread over 21 columns", samples({10, 20, 40}), 21,
       repeat("▂", 7) + repeat("▄", 7) + repeat("█", 7)},
      {"all zero", samples({0, 0, 0}), 21, repeat("░", 21)},
      {"no samples", {}, 5, repeat("░", 5)},
      {"negative only", samples({-1, -2}), 3, repeat("░", 3)},
      {"columns average their samples", samples({0, 70, 70, 70}), 2, "▄█"},
      {"one column of everything", samples({10, 30}), 1, "▅"},
      {"width zero", samples({1}), 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spark(c.in, c.width), c.want);
  }
}

TEST(Spark, AlwaysExactWidth) {
  std::vector<records::Sample> many;
  for (int i = 0; i < 97; ++i) many.push_back({i * 100, double(i % 13)});
  for (int width : {1, 7, 21, 96, 97, 200}) {
    SCOPED_TRACE(width);
    // Runes are counted, as a block glyph takes three bytes.
    EXPECT_EQ(splitRunes(spark(many, width)).size(), static_cast<size_t>(width));
  }
}

}  // namespace
}  // namespace korvane::console
