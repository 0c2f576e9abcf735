/*
 * Checks the grid that sets four ways of wrapping traffic against two TCP ports, and the line that
 * announces the run. The tests derive the slow threshold from the same results with
 * verdict::SlowBelow and hand it to protoGridText, which only compares against it. Layout is
 * tested without colour and the slow marking with it, since the marking does not alter the text.
 */
#include "console/proto_grid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "console/color.h"
#include "verdict/decide_matrix.h"

namespace korvane::console {
namespace {

// Only turns colour off beforehand; a test that enables it outside this fixture has to restore it.
class ProtoGrid : public ::testing::Test {
 protected:
  void SetUp() override { SetColorEnabled(false); }
};

// Proto and direction are constant because the grid covers TCP uploads; a rate matters only when
// reach is ok.
records::Result cell(const char* wrap, int port, const char* reach, double mbps = 0) {
  records::Result r;
  r.Wrap = wrap;
  r.Port = port;
  r.Proto = "tcp";
  r.Dir = "up";
  r.Reach = reach;
  r.Mbps = mbps;
  return r;
}

// Two blanks of indent, 20 columns of label, then 12 per port; CJK takes two columns.
const std::string kHeading = "                      TCP/443     TCP/80      上行 Mbps\n";

// All four rows are printed whatever the input holds. A dash stands for both a missing result and
// a reserved port, while timeout and refused share one failure word. When two results fall in the
// same cell the later one replaces the earlier, so 88.04 is shown and 12 is lost. 91.25 prints as
// 91.2 because it is an exact tie, rounded to the even digit.
TEST_F(ProtoGrid, Texts) {
  struct Case {
    const char* name;
    std::vector<records::Result> in;
    std::string want;
  } cases[] = {
      {"no results: every cell a dash",
       {},
       kHeading + "  HTTPS               —           —           \n"
                  "  明文 HTTP           —           —           \n"
                  "  明文 HTTP·工具头    —           —           \n"
                  "  自有协议            —           —           \n"},
      {"reserved HTTPS, a failed cell, the last of two matches wins",
       {cell("https", 443, "reserved"), cell("https", 80, "reserved"), cell("http", 443, "ok", 91.25),
        cell("http", 80, "timeout"), cell("http-tool", 443, "ok", 12), cell("http-tool", 443, "ok", 88.04),
        cell("native", 443, "ok", 90), cell("native", 80, "refused")},
       kHeading + "  HTTPS               —           —           \n"
                  "  明文 HTTP           91.2        不通        \n"
                  "  明文 HTTP·工具头    88.0        —           \n"
                  "  自有协议            90.0        不通        \n"},
      {"empty wrap is not a row of its own",
       {cell("", 443, "ok", 50)},
       kHeading + "  HTTPS               —           —           \n"
                  "  明文 HTTP           —           —           \n"
                  "  明文 HTTP·工具头    —           —           \n"
                  "  自有协议            —           —           \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(protoGridText(c.in, verdict::SlowBelow(c.in)), c.want);
  }
}

// Colour carries the slow marking; the text stays padded the same.
TEST(ProtoGridColour, SlowOnlyAgainstANativeResult) {
  SetColorEnabled(true);
  const Palette& p = colors();
  const std::string fast = p.green + "100.0       " + p.reset;
  const std::string slow = p.red + "10.0        " + p.reset;
  const std::string tenGreen = p.green + "10.0        " + p.reset;
  const std::string zero = p.green + "0.0         " + p.reset;
  struct Case {
    const char* name;
    std::vector<records::Result> in;
    std::vector<std::string> want, notWant;
  } cases[] = {
      {"native present: below 0.35 of the fastest is red",
       {cell("http", 443, "ok", 100), cell("http-tool", 443, "ok", 10), cell("native", 80, "ok", 90)},
       {fast, slow},
       {tenGreen}},
      {"no native result: nothing is slow",
       {cell("http", 443, "ok", 100), cell("http-tool", 443, "ok", 10)},
       {fast, tenGreen},
       {slow}},
      {"a zero rate is never slow",
       {cell("http", 443, "ok", 100), cell("http-tool", 443, "ok", 0), cell("native", 80, "ok", 90)},
       {zero},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = protoGridText(c.in, verdict::SlowBelow(c.in));
    for (const std::string& w : c.want) EXPECT_NE(text.find(w), std::string::npos) << text;
    // Slow and normal cells differ only in their escape codes, so the wrong colour has to be ruled
    // out explicitly.
    for (const std::string& w : c.notWant) EXPECT_EQ(text.find(w), std::string::npos) << text;
  }
  SetColorEnabled(false);
}

// The estimate is eight tests, four wraps on two ports, plus 6 seconds for the run: 8 × 5 + 6 =
// 46, 8 × 8 + 6 = 70, and 8 × 1.5 + 6 = 18. Fractions of a second must survive the multiplication,
// since 1500ms cut to 1s would give 14.
TEST_F(ProtoGrid, PlanLine) {
  using namespace std::chrono_literals;
  const std::string prefix =
      "只测上行（进节点不计费）：HTTPS / 明文 HTTP（浏览器请求头）/ 明文 HTTP（工具默认头）/ 自有协议 × "
      "TCP/443 / "
      "TCP/80，共 8 项，约 ";
  struct Case {
    std::chrono::nanoseconds dur;
    const char* seconds;
  } cases[] = {{5s, "46"}, {8s, "70"}, {1500ms, "18"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(protoPlanText(c.dur), prefix + c.seconds + " 秒");
  }
}

}  // namespace
}  // namespace korvane::console
