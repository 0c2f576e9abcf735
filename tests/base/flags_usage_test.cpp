/*
 * Pins down the exact text a FlagSet prints about its options. The helper redirects a set into a
 * string and calls PrintDefaults, while the last test reaches the same list through Parse to check
 * the header above it. Expected texts are compared whole, so spaces, tabs and sorting by name all
 * matter.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "base/flags.h"

namespace korvane::base {
namespace {

using namespace std::chrono_literals;

std::string defaults(FlagSet& fs) {
  std::ostringstream out;
  fs.SetOutput(&out);
  fs.PrintDefaults();
  return out.str();
}

TEST(PrintDefaults, GoLayoutSortedByName) {
  std::string addr, data, token;
  // These start without a value because registering writes each default into its target.
  std::chrono::nanoseconds maxDur, zero;
  int n, mb;
  int64_t big;
  unsigned u;
  bool proxy, v, on;
  double ratio;
  FlagSet fs("korvanectl");
  fs.String("addr", &addr, ":8080", "监听地址");
  fs.Duration("max-web-dur", &maxDur, 20s, "网页测速单项最长时长");
  fs.Int("max-web-mb", &mb, 400, "网页测速单项最大流量（MB）");
  fs.Bool("trust-proxy", &proxy, false, "信任 X-Forwarded-For");
  fs.String("token", &token, "", "节点注册口令");
  // The back-quoted word replaces the type name, giving "-data dir", and loses its quotes in the
  // text. The line after the break gets the same indent as the first.
  fs.String("data", &data, "./data", "a `dir` to keep\nreports in");
  // A boolean shows no type name, and with a one-letter name its text stays on the same line after
  // a tab.
  fs.Bool("v", &v, false, "verbose");
  fs.Bool("on", &on, true, "enabled");
  // A default equal to the type's zero value is left out: 0, false, an empty string or 0s.
  fs.Int("n", &n, 0, "count");
  fs.Int64("big", &big, 5'000'000'000, "big");
  fs.Uint("u", &u, 7, "unsigned");
  // The float default is printed in its shortest form, so 1e6 appears as 1e+06.
  fs.Float64("ratio", &ratio, 1e6, "ratio");
  fs.Duration("zero", &zero, 0s, "no default shown");
  EXPECT_EQ(defaults(fs),
            "  -addr string\n"
            "    \t监听地址 (default \":8080\")\n"
            "  -big int\n"
            "    \tbig (default 5000000000)\n"
            "  -data dir\n"
            "    \ta dir to keep\n"
            "    \treports in (default \"./data\")\n"
            "  -max-web-dur duration\n"
            "    \t网页测速单项最长时长 (default 20s)\n"
            "  -max-web-mb int\n"
            "    \t网页测速单项最大流量（MB） (default 400)\n"
            "  -n int\n"
            "    \tcount\n"
            "  -on\n"
            "    \tenabled (default true)\n"
            "  -ratio float\n"
            "    \tratio (default 1e+06)\n"
            "  -token string\n"
            "    \t节点注册口令\n"
            "  -trust-proxy\n"
            "    \t信任 X-Forwarded-For\n"
            "  -u uint\n"
            "    \tunsigned (default 7)\n"
            "  -v\tverbose\n"
            "  -zero duration\n"
            "    \tno default shown\n");
}

TEST(PrintDefaults, QuotedDefaultsAndLoneBackQuote) {
  std::string mode, from, odd;
  FlagSet fs("korvaned");
  fs.String("mode", &mode, "range", "range | capture");
  // String defaults are quoted and escaped, so the trailing tab is printed as a backslash and a t.
  fs.String("from", &from, "korvane <noreply@example.com>\t", "sender");
  // One back quote without a partner is plain text, and the type name stays "string".
  fs.String("odd", &odd, "", "a lone ` quote");
  EXPECT_EQ(defaults(fs),
            "  -from string\n"
            "    \tsender (default \"korvane <noreply@example.com>\\t\")\n"
            "  -mode string\n"
            "    \trange | capture (default \"range\")\n"
            "  -odd string\n"
            "    \ta lone ` quote\n");
}

TEST(PrintDefaults, UsageHeaderOnErrors) {
  bool x;
  FlagSet named("whoami");
  named.Bool("x", &x, false, "");
  std::ostringstream out;
  named.SetOutput(&out);
  EXPECT_FALSE(named.Parse(std::vector<std::string>{"-h"}).has_value());
  EXPECT_EQ(out.str(), "Usage of whoami:\n  -x\t\n");

  // With no name the header is just "Usage:", and with no options nothing follows it.
  FlagSet unnamed("");
  std::ostringstream bare;
  unnamed.SetOutput(&bare);
  EXPECT_FALSE(unnamed.Parse(std::vector<std::string>{"--help"}).has_value());
  EXPECT_EQ(bare.str(), "Usage:\n");
}

}  // namespace
}  // namespace korvane::base
