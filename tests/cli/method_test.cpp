/*
 * Checks the part of a report that says how a measurement was made, the traffic estimate shown for
 * a run, and the empty report a command starts from. The options go in as a plain struct and come
 * back as text, so the rate arithmetic is pinned through the exact sentences.
 */
#include "cmd/korvane/method.h"

#include <gtest/gtest.h>

namespace korvane::cli {
namespace {

common opts(int rateMbps, int rateKbps, int streams, int durSeconds) {
  common c;
  c.rateMbps = rateMbps;
  c.rateKbps = rateKbps;
  c.streams = streams;
  c.dur = std::chrono::seconds(durSeconds);
  return c;
}

// 50 Mbps over 4 streams is 50000 / 4 = 12500 Kbps for a stream. 1 Mbps over 8 would be 125, which
// is raised to the floor of 200. A per-stream rate, when set, replaces the shared total: 300 is
// stated although 50 Mbps is given too.
TEST(Method, RateLimitText) {
  struct Case {
    const char* name;
    common c;
    const char* want;
  } cases[] = {
      {"unlimited", opts(0, 0, 4, 8), "无"},
      {"explicit per stream", opts(50, 300, 4, 8), "300 Kbps/流（显式指定，双端已协商）"},
      {"shared total", opts(50, 0, 4, 8), "总量 50 Mbps，平摊为 12500 Kbps/流（双端已协商）"},
      {"shared total at the floor", opts(1, 0, 8, 8), "总量 1 Mbps，平摊为 200 Kbps/流（双端已协商）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const report::Method m = methodOf("443 / 8443", c.c);
    EXPECT_EQ(m.RateLimit, c.want);
    EXPECT_EQ(m.ControlPorts, "443 / 8443");
    EXPECT_EQ(m.DurationMs, 8000);
    EXPECT_EQ(m.Streams, c.c.streams);
    EXPECT_EQ(m.BucketMs, 100);
    EXPECT_EQ(m.Timing, "按时长计时，非按字节；时长在握手中双端协商");
    EXPECT_EQ(m.Clock, "客户端单调时钟");
    EXPECT_EQ(m.Notes, "");
  }
}

// The rate-limit line states what each kind of test of the run was held to:
// UDP tests are one flow and take the whole rate, TCP tests divide it.
TEST(Method, RateLimitPerKindOfTest) {
  common udp = opts(50, 0, 4, 8);
  // With udp set, the whole 50000 Kbps belongs to one flow even though 4 streams are asked for.
  // Once a run holds both kinds, both shares are written out and this flag no longer changes the
  // text.
  udp.udp = true;
  struct Case {
    const char* name;
    common c;
    bool tcpAndUDP;
    const char* want;
  } cases[] = {
      {"a UDP run", udp, false, "总量 50 Mbps，平摊为 50000 Kbps/流（双端已协商）"},
      {"TCP and UDP in one run", opts(50, 0, 4, 8), true,
       "总量 50 Mbps，TCP 平摊为 12500 Kbps/流，UDP 单流 50000 Kbps（双端已协商）"},
      {"TCP and UDP with --udp given", udp, true,
       "总量 50 Mbps，TCP 平摊为 12500 Kbps/流，UDP 单流 50000 Kbps（双端已协商）"},
      {"explicit per stream applies to both", opts(50, 300, 4, 8), true,
       "300 Kbps/流（显式指定，双端已协商）"},
      {"unlimited for both", opts(0, 0, 4, 8), true, "无"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(methodOf("", c.c, c.tcpAndUDP).RateLimit, c.want);
  }
}

// The size of an item is rate times seconds over 8 bits: 50 Mbps for 8 s is 50 MB, and three items
// make 150. With a per-stream rate, 1000 Kbps times 4 streams is 4 Mbps, so 10 s give 5 MB and two
// items 10.
TEST(Method, TrafficEstimate) {
  struct Case {
    const char* name;
    common c;
    int items;
    const char* want;
  } cases[] = {
      {"two ports at 50 Mbps for 8 s", opts(50, 0, 4, 8), 3, "预计流量 3 项 × 50.0 MB ≈ 150 MB"},
      {"per-stream kbps times streams", opts(50, 1000, 4, 10), 2, "预计流量 2 项 × 5.0 MB ≈ 10 MB"},
      {"unlimited estimates nothing", opts(0, 0, 4, 8), 2, "预计流量 2 项 × 0.0 MB ≈ 0 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trafficEstimate(c.c, c.items), c.want);
  }
}

TEST(Method, NewReportSkeleton) {
  target t = hostTarget("127.0.0.1");
  const report::Report r = newReport("TCP/443 深测", t);
  EXPECT_EQ(r.Schema, "korvane/v1");
  EXPECT_EQ(r.Source, "cli");
  EXPECT_EQ(r.Title, "TCP/443 深测");
  EXPECT_EQ(r.Client.OS, "linux");
  EXPECT_EQ(r.Client.Arch, "amd64");
  EXPECT_FALSE(r.Client.Version.empty());
  EXPECT_EQ(r.Node.ID, "127.0.0.1");
  // The list has to be present and empty, not absent; MTUOutcome in the path tests expects such a
  // report to print "tests" as an empty array.
  ASSERT_TRUE(r.Tests.has_value());
  EXPECT_TRUE(r.Tests->empty());
  EXPECT_FALSE(r.CreatedAt.IsZero());
  EXPECT_FALSE(r.Public);
}

}  // namespace
}  // namespace korvane::cli
