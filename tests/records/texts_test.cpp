/*
 * Checks the small functions that turn measurements into words for people: byte sizes,
 * reachability, port checks, ping summaries, verdict labels and rounding. The tests are
 * independent tables of input and exact output. Many rows sit on either side of a threshold or set
 * two conditions at once to show which one wins.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "records/records.h"

namespace korvane::records {
namespace {

TEST(HumanBytes, UnitBoundaries) {
  struct Case {
    int64_t n;
    const char* want;
  };
  // The unit is picked before rounding, so 1048575 bytes stays in KB and prints as 1024.0.
  // Negative counts are printed as plain bytes, and GB has two decimals where KB and MB have one.
  const Case cases[] = {
      {0, "0 B"},
      {-5, "-5 B"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.00 GB"},
      {std::numeric_limits<int64_t>::max(), "8589934592.00 GB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(HumanBytes(c.n), c.want);
  }
}

TEST(Reach, ExplainAndMeasured) {
  struct Case {
    Reach reach;
    const char* explain;
    bool measured;
  };
  // Unknown text, the empty string and "OK" in capitals all read as a failed probe. Measured is
  // about having tried, not about success: only the reserved port gives false.
  const Case cases[] = {
      {kReachOK, "端口可达，握手完成", true},
      {kReachRefused, "收到 RST：主机在线但该端口没有监听，或被明确拒绝（通常不是中途丢包）", true},
      {kReachTimeout, "无任何响应：数据包被静默丢弃，常见于中途防火墙或对端安全组", true},
      {kReachUnreachable, "收到 ICMP unreachable：路径上有设备明确拒绝转发", true},
      {kReachReserved, "节点保留端口，本次未测量（管理端口，或该地域上游封禁）", false},
      {kReachError, "探测失败", true},
      {"", "探测失败", true},
      {"OK", "探测失败", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reach.Text());
    EXPECT_EQ(c.reach.Explain(), c.explain);
    EXPECT_EQ(c.reach.Measured(), c.measured);
  }
}

TEST(Result, PortChecks) {
  struct Case {
    const char* name;
    Result r;
    bool mismatch, unverified;
  };
  // An observed port of 0 means the node reported none, which makes an ok result unverified rather
  // than mismatched. Without an ok reach neither flag is raised, even when the ports differ.
  const Case cases[] = {
      {"ok, node silent", {.Port = 443, .ObservedPort = 0, .Reach = kReachOK}, false, true},
      {"ok, same port", {.Port = 443, .ObservedPort = 443, .Reach = kReachOK}, false, false},
      {"ok, other port", {.Port = 443, .ObservedPort = 8443, .Reach = kReachOK}, true, false},
      {"refused, other port", {.Port = 443, .ObservedPort = 8443, .Reach = kReachRefused}, false, false},
      {"timeout, node silent", {.Port = 443, .Reach = kReachTimeout}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.r.PortMismatch(), c.mismatch);
    EXPECT_EQ(c.r.PortUnverified(), c.unverified);
  }
}

TEST(PingResult, Explain) {
  struct Case {
    PingResult p;
    const char* want;
  };
  // The order of the checks shows here. Unsupported wins even over three replies, and an error
  // with nothing sent is quoted. Partial loss hides the average, so the 9 ms is not printed. Loss
  // is rounded to a whole percent, 33.33 to 33.
  const Case cases[] = {
      {{.Sent = 3, .Recv = 3, .AvgMs = 5, .Unsupported = true},
       "本机无法发送 ICMP（权限或平台限制），未做 ping"},
      {{.Sent = 0, .Recv = 0, .LossPct = 100}, "未发送"},
      {{.Sent = 0, .Err = "measure: 没有解析到 IPv6 地址"}, "未做 ping：measure: 没有解析到 IPv6 地址"},
      {{.Sent = 3, .Recv = 0, .LossPct = 100}, "ICMP 全部无响应：可能被路径或安全组过滤，不代表主机不在线"},
      {{.Sent = 4, .Recv = 3, .LossPct = 25, .AvgMs = 9}, "3/4 回包，丢包 25%"},
      {{.Sent = 3, .Recv = 2, .LossPct = 33.33}, "2/3 回包，丢包 33%"},
      {{.Sent = 3, .Recv = 3, .AvgMs = 11.26}, "3/3 回包，平均 11.3 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.p.Explain(), c.want);
  }
}

TEST(PortVerdict, Label) {
  struct Case {
    PortVerdict v;
    const char* want;
  };
  // A missing protocol leaves the bare number, and "sctp" is labelled TCP. Only up and down add a
  // suffix, so "probe" adds none.
  const Case cases[] = {
      {{.Port = 443, .Proto = "tcp", .Dir = "up"}, "TCP/443 上行"},
      {{.Port = 53, .Proto = "udp", .Dir = "down"}, "UDP/53 下行"},
      {{.Port = 80, .Proto = "tcp"}, "TCP/80"},
      {{.Port = 22, .Proto = "sctp", .Dir = "probe"}, "TCP/22"},
      {{.Port = 8080}, "8080"},
      {{.Port = 8080, .Dir = "up"}, "8080 上行"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.v.label(), c.want);
  }
}

TEST(Round2, HalfAwayFromZero) {
  struct Case {
    double in, want;
  };
  // 0.125 is exact in binary and so a true tie: rounding half to even would give 0.12. The
  // negative twin rules out adding a half and rounding down, which would give -0.12.
  const Case cases[] = {
      {0.125, 0.13}, {-0.125, -0.13}, {1.234, 1.23}, {2.5, 2.5}, {0, 0}, {99.994, 99.99}, {99.995, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // Values such as 0.13 have no exact binary form, so this comparison allows a few units in the
    // last place.
    EXPECT_DOUBLE_EQ(Round2(c.in), c.want);
  }
}

}  // namespace
}  // namespace korvane::records
