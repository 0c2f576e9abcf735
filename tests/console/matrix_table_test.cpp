#include "console/matrix_table.h"

#include <gtest/gtest.h>

#include "console/color.h"
#include "verdict/analyze.h"

namespace korvane::console {
namespace {

records::Result down(const char* reach, double mbps, std::vector<records::Sample> samples = {}) {
  records::Result r;
  r.Proto = "tcp";
  r.Dir = "down";
  r.Reach = reach;
  r.Mbps = mbps;
  r.Samples = std::move(samples);
  return r;
}

// A table cell as the matrix command files it: the test and the analysis of its samples.
MatrixEntry entry(records::Result r) { return {r, verdict::Analyze(r.Samples)}; }

// A burst that drops to a fifth and stays there: what Analyze calls shaped.
std::vector<records::Sample> burstThenDrop() {
  std::vector<records::Sample> out;
  for (int i = 0; i < 80; ++i) out.push_back({i * 100, i < 20 ? 200.0 : 20.0});
  return out;
}

const std::string kFoot = "\n  单位 Mbps。空格宽度按无色文本对齐；带色时终端仍按可见字符计算。\n";

TEST(MatrixTable, TextWithoutColour) {
  SetColorEnabled(false);
  const std::map<std::string, MatrixEntry> results = {
      {"kr-01|80", entry(down("ok", 93.46))},
      {"kr-01|443", entry(down("timeout", 0))},
      {"jp-02|80", entry(down("ok", 40, burstThenDrop()))},
  };
  // Padding counts code points: the two-character Chinese cells are 10 blanks wide.
  const std::string want =
      "              kr-01       jp-02       \n"
      "  80          93.5        40.0        \n"
      "  443         不通          未测          \n" +
      kFoot;
  EXPECT_EQ(matrixText({80, 443}, {"kr-01", "jp-02"}, results), want);
}

TEST(MatrixTable, ColourWrapsThePaddedCell) {
  SetColorEnabled(true);
  const Palette& p = colors();
  const std::map<std::string, MatrixEntry> results = {
      {"a|1", entry(down("ok", 50))},
      {"b|1", entry(down("ok", 40, burstThenDrop()))},
      {"c|1", entry(down("refused", 0))},
  };
  const std::string text = matrixText({1}, {"a", "b", "c", "d"}, results);
  const std::string row = "  1           " + p.green + "50.0        " + p.reset + p.red + "40.0        " +
                          p.reset + p.red + "不通          " + p.reset + p.grey + "未测          " + p.reset +
                          "\n";
  EXPECT_NE(text.find(row), std::string::npos) << text;
  SetColorEnabled(false);
}

TEST(MatrixTable, Key) { EXPECT_EQ(matrixKey("kr-01", 443), "kr-01|443"); }

}  // namespace
}  // namespace korvane::console
