/*
 * Checks how completeWebReport turns browser measurements and a node description into the verdict,
 * method and untested parts of a report. The web and node helpers build the input,
 * completeWebReport fills the report in place, and the tests compare the texts it leaves there.
 */
#include <gtest/gtest.h>

#include "center/web_report.h"

namespace korvane::center {
namespace {

using records::Result;

Result web(int port, const char* dir, double mbps) {
  Result r;
  r.Port = port;
  r.Proto = "tcp";
  r.Dir = dir;
  r.Mbps = mbps;
  r.Reach = records::kReachOK;
  return r;
}

report::Node node(double maxMbps) {
  report::Node n;
  n.ID = "kr-01";
  n.Name = "首尔";
  n.Region = "KR";
  n.Host = "198.51.100.7";
  n.WebHost = "kr-01.example.net";
  n.MaxMbps = maxMbps;
  return n;
}

TEST(WebReport, TwoPortsInOrderOfFirstAppearance) {
  report::Report r;
  r.Source = "web";
  r.Tests = std::vector{web(443, "probe", 0), web(443, "down", 91.25), web(443, "up", 20),
                        web(80, "down", 50),  web(80, "up", 10),       web(80, "down", 55)};
  completeWebReport(r, node(0));
  // The title takes one figure per port and direction. 91.25 prints as 91.2, because an exact half
  // rounds to the even digit. The two port 80 downloads, 50 and 55, give 55.0, and the probe with
  // 0 Mbps does not pull the 443 figure down.
  EXPECT_EQ(r.Verdict.Title,
            "浏览器 → kr-01：HTTPS/443 下行 91.2 / 上行 20.0 Mbps；HTTP/80 下行 55.0 / 上行 10.0 Mbps");
  EXPECT_EQ(r.Verdict.Evidence,
            (std::vector<std::string>{"测量了 HTTPS/443、HTTP/80", "无对照端口，未做整形检测",
                                      "几个端口同节点、同一次运行测得，数字可以直接互相比较"}));
  EXPECT_EQ(r.Verdict.Kind, "inconclusive");
  EXPECT_EQ(r.Verdict.Confidence, "low");
  EXPECT_TRUE(r.Verdict.ControlPorts.empty());
  EXPECT_FALSE(r.Verdict.Shape.has_value());
  EXPECT_EQ(r.Method.Notes, "浏览器沙箱内测量，目标为测速节点 kr-01 的 HTTPS/443、明文 HTTP/80（独立窗口）");
  EXPECT_EQ(r.Method.RateLimit, "无");
  // The helper sets both Host and WebHost; the report must show the web one.
  EXPECT_EQ(r.Node, (report::NodeInfo{"kr-01", "首尔", "KR", "kr-01.example.net", "browser"}));
  // ASSERT rather than EXPECT: the lines below index elements 0 and 5.
  ASSERT_EQ(r.Untested.size(), 6u);
  EXPECT_EQ(r.Untested[0].Capability, "任意 TCP 端口");
  EXPECT_EQ(r.Untested[5].Capability, "iperf3 兼容");
}

TEST(WebReport, OnePortWithANodeCap) {
  struct Case {
    double maxMbps;
    size_t evidence;
    const char* rateLimit;
  };
  // A cap of 500 adds one evidence line to the two that a single port gets; 0 means no cap.
  for (const Case& c : {Case{0, 2, "无"}, Case{500, 3, "节点单流上限 500 Mbps"}}) {
    SCOPED_TRACE(c.maxMbps);
    report::Report r;
    r.Tests = std::vector{web(8443, "down", 12.5)};
    completeWebReport(r, node(c.maxMbps));
    EXPECT_EQ(r.Verdict.Evidence.size(), c.evidence);
    EXPECT_EQ(r.Method.RateLimit, c.rateLimit);
    // A direction without a result is still printed, as 0.0.
    EXPECT_EQ(r.Verdict.Title, "浏览器 → kr-01：HTTPS/8443 下行 12.5 / 上行 0.0 Mbps");
    EXPECT_EQ(r.Method.DurationMs, 10000);
    EXPECT_EQ(r.Method.ControlPorts, "");
  }
}

}  // namespace
}  // namespace korvane::center
