/*
 * Checks the options that the commands share: their defaults, the rate worked out for one stream,
 * and the two ways of reading a command's words. A common is first bound to a FlagSet, and parsing
 * then fills it through the flags, so bind has to come before parseMixed or parseOnce. A parse
 * yields either the positional words or the exit code with which the command should end.
 */
#include "cmd/korvane/common.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korvane::cli {
namespace {

// The result is in kbps: 50 Mbps over 4 streams is 50000 / 4 = 12500. 1 Mbps over 8 would be 125
// and is raised to 200, but an explicit kbps value skips both the division and the floor. As 0
// means unlimited, a rate too large for 32 bits is held at 4294967295 instead of wrapping round.
TEST(Common, PerStream) {
  struct Case {
    const char* name;
    int rateMbps, rateKbps, streams;
    uint32_t want;
    const char* proto = "tcp";
  } cases[] = {
      {"50 Mbps over 4 streams", 50, 0, 4, 12500},
      {"floor of 200", 1, 0, 8, 200},
      {"explicit kbps wins", 50, 300, 4, 300},
      {"explicit kbps below the floor stays", 50, 1, 4, 1},
      {"0 = unlimited", 0, 0, 4, 0},
      {"negative Mbps = unlimited", -5, 0, 4, 0},
      {"streams below 1 count as 1", 10, 0, 0, 10000},
      {"huge rate does not wrap to unlimited", 2'000'000'000, 0, 1, 4294967295u},
      {"a UDP test is one flow and gets the whole rate", 200, 0, 4, 200000, "udp"},
      {"explicit kbps wins over UDP too", 200, 300, 4, 300, "udp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    common opts;
    opts.rateMbps = c.rateMbps;
    opts.rateKbps = c.rateKbps;
    opts.streams = c.streams;
    EXPECT_EQ(opts.perStream(c.proto), c.want);
  }
}

// --udp says what the run's own tests use; a TCP test of the same run (the
// quick baseline) is still divided over its streams.
TEST(Common, PerStreamFollowsTheTestNotTheUDPOption) {
  common opts;
  opts.rateMbps = 50;
  opts.streams = 4;
  opts.udp = true;
  // The same 50000 kbps is split in four for TCP and left whole for UDP, although udp is set for
  // both calls.
  EXPECT_EQ(opts.perStream("tcp"), 12500u);
  EXPECT_EQ(opts.perStream("udp"), 50000u);
}

TEST(Common, BindDefaults) {
  base::FlagSet fs("port");
  common c;
  // bind must put the default in place of whatever the field held before.
  c.to = "stale";
  c.bind(fs);
  EXPECT_EQ(c.to, "");
  EXPECT_EQ(c.dur, std::chrono::seconds(8));
  EXPECT_EQ(c.streams, 4);
  EXPECT_EQ(c.rateMbps, 50);
  EXPECT_EQ(c.rateKbps, 0);
  EXPECT_FALSE(c.udp || c.jsonOut || c.publish || c.noColor);
  EXPECT_EQ(c.minMbps, 0);
  // Only that a default exists is checked, so the address can change without touching this test.
  EXPECT_FALSE(c.center.empty());
}

// One command line and its outcome. The words and the --to value are compared only when the parse
// succeeds; otherwise exitCode is the whole expectation.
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
    // Collects the complaint and usage text of the failing cases, which would otherwise clutter
    // the test output.
    std::ostringstream sink;
    fs.SetOutput(&sink);
    common opts;
    opts.bind(fs);
    const Words got = parseMixed(fs, c.words);
    // Zero belongs here as well: help ends the command early, with code 0 and without words.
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
  // --udp is a valid option, so finding it unset afterwards shows that reading ended at "extra"
  // and did not fail there.
  const std::vector<std::string> words = {"--to", "n1", "extra", "--udp"};
  const Words got = parseOnce(fs, words);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(opts.to, "n1");
  EXPECT_FALSE(opts.udp);  // after the first positional word nothing is read
}

// The node serves at most 16 streams per group and a test lasts 1 s to 1 h:
// beyond that the option is refused before anything is measured, the way a
// malformed value is, in both ways of reading a command's words.
TEST(Common, LimitsAreOptionErrors) {
  // The cases sit on both sides of each limit: 16 and 17 streams, 999 ms and 1 s, 1 h and 1 ms
  // more. 2562047h is just under what 64 bits of nanoseconds can hold, so it must be refused as
  // too long and not turn into a negative value. When -4 and -6 meet, the later one is blamed,
  // with the value "true" that a switch has.
  struct Case {
    std::vector<std::string> words;
    const char* complaint;  // empty: accepted
  } cases[] = {
      {{"--streams", "16"}, ""},
      {{"--streams", "17"}, "invalid value \"17\" for flag -streams: 节点每组测试最多 16 条流\n"},
      {{"--streams=20"}, "invalid value \"20\" for flag -streams: 节点每组测试最多 16 条流\n"},
      {{"--dur", "1s"}, ""},
      {{"--dur", "1h"}, ""},
      {{"--dur", "999ms"}, "invalid value \"999ms\" for flag -dur: 单项时长须在 1s 到 1h 之间\n"},
      {{"--dur=-8s"}, "invalid value \"-8s\" for flag -dur: 单项时长须在 1s 到 1h 之间\n"},
      {{"--dur", "0s"}, "invalid value \"0s\" for flag -dur: 单项时长须在 1s 到 1h 之间\n"},
      {{"--dur", "1h0m0.001s"}, "invalid value \"1h0m0.001s\" for flag -dur: 单项时长须在 1s 到 1h 之间\n"},
      {{"--dur", "2562047h"}, "invalid value \"2562047h0m0s\" for flag -dur: 单项时长须在 1s 到 1h 之间\n"},
      {{"-4"}, ""},
      {{"-6"}, ""},
      {{"-4", "-6"}, "invalid value \"true\" for flag -6: -4 和 -6 只能选一个\n"},
  };
  for (const auto& c : cases) {
    for (const bool mixed : {true, false}) {
      // back() needs at least one word, so no case may have an empty list.
      SCOPED_TRACE(c.words.back() + (mixed ? " mixed" : " once"));
      base::FlagSet fs("port");
      std::ostringstream sink;
      fs.SetOutput(&sink);
      common opts;
      opts.bind(fs);
      const Words got = mixed ? parseMixed(fs, opts, c.words) : parseOnce(fs, opts, c.words);
      if (*c.complaint == '\0') {
        EXPECT_TRUE(got.has_value());
        EXPECT_EQ(sink.str(), "");
        continue;
      }
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), 2);
      // rfind from position 0 tests for a prefix: the complaint comes first and the usage text
      // follows it.
      EXPECT_EQ(sink.str().rfind(c.complaint, 0), 0u) << sink.str();
      EXPECT_NE(sink.str().find("Usage of port:\n"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace korvane::cli
