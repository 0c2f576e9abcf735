/*
 * Checks how kernel TCP counters become a one-line summary, a plain-language diagnosis and a
 * yes-or-no sanity check. Most cases set only the counters that matter and leave the rest at zero,
 * which stands for an unknown value. The expected strings are exact, including the wide spaces
 * between pieces.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/tcp_stat.h"

namespace korvane::records {
namespace {

constexpr char kZeroRetrans[] =
    "不是丢包：整段上行零重传 —— 速度上不去就是被限速，或者带宽本来就这么大，该找运营商";
constexpr char kFewRetrans[] = "基本不是丢包：只有少量重传，属正常范围 —— 慢的话更可能是限速";
constexpr char kQueueing[] =
    "不是丢包，是排队：往返时间在满载时涨了好几倍 —— 路径上有设备在缓冲，高峰时延迟会炸开";

// The retransmission count is always printed; each other piece appears only when its inputs allow
// it.
TEST(TCPStat, Line) {
  struct Case {
    const char* name;
    TCPStat s;
    const char* want;
  };
  // The share needs a packet count, BytesOut / MSS: 100000 / 1000 = 100 packets, so 1
  // retransmission is 1.00%. With 1000 bytes and an MSS of 1448 the count is 0 and the share is
  // left out. The window estimate multiplies packets by MSS, 10 * 1448 / 1024 = 14.1 KB, and must
  // do so in more than 32 bits.
  const Case cases[] = {
      {"all zero", {}, "内核计数：重传 0"},
      {"share of packets",
       {.Retrans = 1, .MSS = 1000, .BytesOut = 100000},
       "内核计数：重传 1（约 1.00% 的包）"},
      {"fewer bytes than one packet", {.Retrans = 2, .MSS = 1448, .BytesOut = 1000}, "内核计数：重传 2"},
      {"no mss", {.Retrans = 2, .BytesOut = 100000}, "内核计数：重传 2"},
      {"window in bytes wins",
       {.Cwnd = 10, .CwndBytes = 65536, .MSS = 1448},
       "内核计数：重传 0　拥塞窗口 64.0 KB"},
      {"window in packets", {.Cwnd = 10, .MSS = 1448}, "内核计数：重传 0　拥塞窗口 10 包 ≈ 14.1 KB"},
      {"window without mss", {.Cwnd = 10}, "内核计数：重传 0　拥塞窗口 10 包"},
      {"window product beyond 32 bits",
       {.Cwnd = 4294967295u, .MSS = 65535},
       "内核计数：重传 0　拥塞窗口 4294967295 包 ≈ 262140.00 GB"},
      {"rtt alone", {.RTTMs = 20.5}, "内核计数：重传 0　RTT 20.5 ms"},
      {"rtt barely above minimum", {.RTTMs = 10.5, .MinRTTMs = 10}, "内核计数：重传 0　RTT 10.5 ms"},
      {"queueing shown",
       {.RTTMs = 45, .MinRTTMs = 10},
       "内核计数：重传 0　RTT 45.0 ms（最小 10.0，排队 +35.0）"},
      {"minimum without rtt", {.MinRTTMs = 10}, "内核计数：重传 0"},
      {"every piece",
       {.RTTMs = 60, .MinRTTMs = 20, .Retrans = 5, .Cwnd = 20, .MSS = 1000, .BytesOut = 1000000},
       "内核计数：重传 5（约 0.50% 的包）　拥塞窗口 20 包 ≈ 19.5 KB　RTT 60.0 ms（最小 20.0，排队 +40.0）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.s.Line(), c.want);
  }
}

// Loss is judged first, then queueing, then whether there were any retransmissions.
TEST(TCPStat, Note) {
  struct Case {
    const char* name;
    TCPStat s;
    const char* want;
  };
  // Loss has to exceed 0.5%: 1 of 200 packets is exactly that and does not count. Queueing needs
  // both a large ratio and a large gap. 50 over 20 ms is only 2.5 times, and 35 over 10 ms is 3.5
  // times but just 25 ms more, so neither qualifies.
  const Case cases[] = {
      {"all zero", {}, kZeroRetrans},
      {"loss beats a ten-fold rtt",
       {.RTTMs = 200, .MinRTTMs = 20, .Retrans = 1, .MSS = 1000, .BytesOut = 100000},
       "是丢包：上行重传约 1.0%，窗口反复被打回 —— 该查线路质量，加带宽没用"},
      {"exactly half a percent is not loss", {.Retrans = 1, .MSS = 1000, .BytesOut = 200000}, kFewRetrans},
      {"queueing", {.RTTMs = 100, .MinRTTMs = 20}, kQueueing},
      {"under three-fold", {.RTTMs = 50, .MinRTTMs = 20}, kZeroRetrans},
      {"three-fold but within 30 ms", {.RTTMs = 35, .MinRTTMs = 10}, kZeroRetrans},
      {"retransmissions without a packet count", {.Retrans = 5}, kFewRetrans},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.s.Note(), c.want);
  }
}

TEST(TCPStat, Plausible) {
  struct Case {
    const char* name;
    TCPStat s;
    bool want;
  };
  // The upper limits on RTT and retransmissions are exclusive. An MSS of 0 passes as unknown,
  // though 127 fails. NaN needs its own case because its comparisons are false, so a test for "too
  // small or too large" would let it through.
  const Case cases[] = {
      {"zero", {}, true},
      {"negative rtt", {.RTTMs = -1}, false},
      {"rtt just under a minute", {.RTTMs = 59999.9}, true},
      {"rtt of a minute", {.RTTMs = 60000}, false},
      {"nan rtt", {.RTTMs = std::nan("")}, false},
      {"many retransmissions", {.Retrans = 9'999'999}, true},
      {"too many retransmissions", {.Retrans = 10'000'000}, false},
      {"mss 127", {.MSS = 127}, false},
      {"mss 128", {.MSS = 128}, true},
      {"mss 65535", {.MSS = 65535}, true},
      {"mss 65536", {.MSS = 65536}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.s.plausible(), c.want);
  }
}

}  // namespace
}  // namespace korvane::records
