/*
 * Checks the text of a path trace and the progress lines shown while probing. verdict::biggestStep
 * picks the hop where the delay rises most, and traceText receives that result with the trace, so
 * the table tests cover the two together. Expected strings are compared whole, which makes column
 * widths part of the contract.
 */
#include "console/path_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/color.h"

namespace korvane::console {
namespace {

// Colour is shared state and TraceTableColours turns it on, so both hooks turn it off; TearDown
// runs even when an assertion ends the test early.
class PathRows : public ::testing::Test {
 protected:
  void SetUp() override { SetColorEnabled(false); }
  void TearDown() override { SetColorEnabled(false); }
};

records::Hop hop(int ttl, const char* ip, double rtt, int loss = 0, bool dest = false) {
  return {.TTL = ttl, .IP = ip, .RTTMs = rtt, .Loss = loss, .Dest = dest};
}

// A step is the RTT rise since the last hop that answered. In the first case the rises are 1, 10
// and 0.5 ms, so hop 3 is marked. In the second, hop 4 is compared with hop 2 across the silent
// hop: 11 - 6 = 5 ties with 6 - 1 = 5, and the earlier wins. A rise of zero marks nothing, and the
// first hop's own RTT is not taken as a rise.
TEST_F(PathRows, TraceTable) {
  const std::string head = "  目标 kr-01.example (198.18.5.2)\n";
  struct Case {
    const char* name;
    std::vector<records::Hop> hops;
    std::string want;
  } cases[] = {
      {"the jump hop is marked",
       {hop(1, "198.18.1.1", 1), hop(2, "198.18.2.1", 2), hop(3, "198.18.3.1", 12),
        hop(4, "198.18.5.2", 12.5, 0, true)},
       "   1  198.18.1.1           1.0 ms\n"
       "   2  198.18.2.1           2.0 ms\n"
       "   3  198.18.3.1          12.0 ms  ← 这一段 +10.0 ms\n"
       "   4  198.18.5.2          12.5 ms  ← 目标\n"},
      {"a tie keeps the earlier hop; loss and a silent hop",
       {hop(1, "198.18.1.1", 1), hop(2, "198.18.2.1", 6, 33), records::Hop{.TTL = 3, .Loss = 100},
        hop(4, "198.18.5.2", 11, 0, true)},
       "   1  198.18.1.1           1.0 ms\n"
       "   2  198.18.2.1           6.0 ms  丢 33%  ← 这一段 +5.0 ms\n"
       "   3  *  无应答（该设备通常只是不回 ICMP）\n"
       "   4  198.18.5.2          11.0 ms  ← 目标\n"},
      {"the same RTT everywhere marks nothing",
       {hop(1, "198.18.1.1", 3), hop(2, "198.18.5.2", 3, 0, true)},
       "   1  198.18.1.1           3.0 ms\n"
       "   2  198.18.5.2           3.0 ms  ← 目标\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const records::TraceResult t{.Host = "kr-01.example", .IP = "198.18.5.2", .Hops = c.hops};
    EXPECT_EQ(traceText(t, verdict::biggestStep(t.Hops)), head + c.want);
  }
}

TEST_F(PathRows, TraceTableColours) {
  SetColorEnabled(true);
  const Palette& p = colors();
  const records::TraceResult t{
      .Host = "n",
      .IP = "198.18.5.2",
      .Hops = {hop(1, "198.18.1.1", 1), hop(2, "198.18.2.1", 31, 33), hop(3, "198.18.3.1", 32, 33),
               records::Hop{.TTL = 4, .Loss = 100}, hop(5, "198.18.5.2", 33, 0, true)}};
  // The biggest step is red even though that hop also has loss; loss alone is amber. A silent hop
  // greys only the text after its number, while the other rows are coloured whole.
  const std::string want = "  " + p.grey + "目标 n (198.18.5.2)" + p.reset + "\n" + p.green +
                           "   1  198.18.1.1           1.0 ms" + p.reset + "\n" + p.red +
                           "   2  198.18.2.1          31.0 ms  丢 33%  ← 这一段 +30.0 ms" + p.reset + "\n" +
                           p.amber + "   3  198.18.3.1          32.0 ms  丢 33%" + p.reset + "\n" + "   4  " +
                           p.grey + "*  无应答（该设备通常只是不回 ICMP）" + p.reset + "\n" + p.green +
                           "   5  198.18.5.2          33.0 ms  ← 目标" + p.reset + "\n";
  EXPECT_EQ(traceText(t, verdict::biggestStep(t.Hops)), want);
}

TEST_F(PathRows, LiveLines) {
  // The packet size adds 28 bytes to the payload, 20 for the IPv4 header and 8 for UDP: 1472 + 28
  // = 1500.
  EXPECT_EQ(mtuLiveText(1472), "  探测中 · 1500 字节的包（UDP 载荷 1472）");
  EXPECT_EQ(traceLiveText({.TTL = 1, .Probe = 1, .Probes = 3}), "  探测第 1 跳（1/3） · 还没有应答");
  EXPECT_EQ(traceLiveText({.TTL = 4, .Probe = 2, .Probes = 3, .LastIP = "198.18.3.1", .LastRTTMs = 31.04}),
            "  探测第 4 跳（2/3） · 上一个应答 198.18.3.1 31.0 ms");
}

}  // namespace
}  // namespace korvane::console
