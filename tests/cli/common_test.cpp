#include "cmd/korvane/common.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cmd/korvane/color.h"

namespace korvane::cli {
namespace {

TEST(Common, PerStream) {
  struct Case {
    const char* name;
    int rateMbps, rateKbps, streams;
    uint32_t want;
    bool udp = false;
  } cases[] = {
      {"50 Mbps over 4 streams", 50, 0, 4, 12500},
      {"floor of 200", 1, 0, 8, 200},
      {"explicit kbps wins", 50, 300, 4, 300},
      {"explicit kbps below the floor stays", 50, 1, 4, 1},
      {"0 = unlimited", 0, 0, 4, 0},
      {"negative Mbps = unlimited", -5, 0, 4, 0},
      {"streams below 1 count as 1", 10, 0, 0, 10000},
      {"huge rate does not wrap to unlimited", 2'000'000'000, 0, 1, 4294967295u},
      {"a UDP test is one flow and gets the whole rate", 200, 0, 4, 200000, true},
      {"explicit kbps wins over UDP too", 200, 300, 4, 300, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    common opts;
    opts.rateMbps = c.rateMbps;
    opts.rateKbps = c.rateKbps;
    opts.streams = c.streams;
    opts.udp = c.udp;
    EXPECT_EQ(opts.perStream(), c.want);
  }
}

TEST(Common, BindDefaults) {
  base::FlagSet fs("port");
  common c;
  c.to = "stale";
  c.bind(fs);
  EXPECT_EQ(c.to, "");
  EXPECT_EQ(c.dur, std::chrono::seconds(8));
  EXPECT_EQ(c.streams, 4);
  EXPECT_EQ(c.rateMbps, 50);
  EXPECT_EQ(c.rateKbps, 0);
  EXPECT_FALSE(c.udp || c.jsonOut || c.publish || c.noColor);
  EXPECT_EQ(c.minMbps, 0);
  EXPECT_FALSE(c.center.empty());
}

struct ParseCase {
  const char* name;
  std::vector<std::string> words;
  std::vector<std::string> positional;  // when the parse succeeds
  int exitCode;                         // -1: success
  std::string to;
};

TEST(Common, ParseMixed) {
  const ParseCase cases[] = {
      {"list first", {"443;8443", "--to", "n1", "--udp"}, {"443;8443"}, -1, "n1"},
      {"list between", {"--to=n1", "443", "-udp"}, {"443"}, -1, "n1"},
      {"list last", {"--to", "n1", "80"}, {"80"}, -1, "n1"},
      {"several positional words in order", {"a", "--to", "x", "b", "c"}, {"a", "b", "c"}, -1, "x"},
      {"no words", {}, {}, -1, ""},
      {"unknown option", {"80", "--nope"}, {}, 2, ""},
      {"bad value", {"--streams", "many"}, {}, 2, ""},
      {"help", {"-h"}, {}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::FlagSet fs("port");
    std::ostringstream sink;
    fs.SetOutput(&sink);
    common opts;
    opts.bind(fs);
    const Words got = parseMixed(fs, c.words);
    if (c.exitCode >= 0) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.exitCode);
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.positional);
    EXPECT_EQ(opts.to, c.to);
  }
}

TEST(Common, ParseOnceStopsAtFirstWord) {
  base::FlagSet fs("quick");
  common opts;
  opts.bind(fs);
  const std::vector<std::string> words = {"--to", "n1", "extra", "--udp"};
  const Words got = parseOnce(fs, words);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(opts.to, "n1");
  EXPECT_FALSE(opts.udp);  // after the first positional word nothing is read
}

TEST(Color, Wanted) {
  struct Case {
    const char* name;
    bool flag;
    const char* env;
    bool tty, want;
  } cases[] = {
      {"terminal", false, nullptr, true, true},         {"empty NO_COLOR", false, "", true, true},
      {"NO_COLOR set", false, "1", true, false},        {"--no-color", true, nullptr, true, false},
      {"not a terminal", false, nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(colorWanted(c.flag, c.env, c.tty), c.want);
  }
}

TEST(Color, OffEmptiesEverySequence) {
  SetColorEnabled(true);
  EXPECT_EQ(paint(colors().green, "ok"), "\x1b[38;5;36mok\x1b[0m");
  SetColorEnabled(false);
  EXPECT_EQ(paint(colors().green, "ok"), "ok");
  const Palette& p = colors();
  for (const std::string* s : {&p.reset, &p.bold, &p.dim, &p.green, &p.amber, &p.red, &p.grey}) {
    EXPECT_TRUE(s->empty());
  }
}

}  // namespace
}  // namespace korvane::cli
