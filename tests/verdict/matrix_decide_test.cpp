/*
 * Checks how upload rates over a grid of four wrappings and two ports are read as a pattern of
 * throttling. grid turns eight numbers into cells, and DecideMatrix sorts these into slow and fast
 * against the best rate and looks for a rule that fits: by port, by request header, by content, or
 * by protocol matching its port. Fewer than four measured cells give no verdict on a pattern, and
 * slow cells that fit no rule give a weak "degraded". The remaining tests cover the evidence lines
 * and cells with an empty wrap.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "verdict/decide_matrix.h"

namespace korvane::verdict {
namespace {

// Rates in cell order: HTTPS 443, 80; HTTP 443, 80; HTTP tool 443, 80; native 443, 80.
// A negative rate is a cell the node could not measure ("reserved").
constexpr double kOff = -1;

// The wrap is the outer loop and the port the inner one, so index 5 is the third wrap on the
// second port. The order of both record lists must agree with the order of the numbers in the
// tables below.
std::vector<records::MatrixCell> grid(const std::array<double, 8>& mbps) {
  std::vector<records::MatrixCell> cells;
  size_t i = 0;
  for (std::string_view wrap : records::kMatrixWraps) {
    for (int port : records::kMatrixPorts) {
      records::Result r{.Port = port, .Proto = "tcp", .Dir = "up", .Wrap = std::string(wrap)};
      r.Reach = mbps[i] < 0 ? records::kReachReserved : records::kReachOK;
      // The reserved marker is clamped to 0 so that the negative number never reaches the code
      // under test as a rate.
      r.Mbps = std::max(mbps[i], 0.0);
      cells.push_back({.Wrap = std::string(wrap), .Port = port, .Result = r});
      ++i;
    }
  }
  return cells;
}

// Shared by the two header rows, which differ in the port where the header made the difference.
constexpr const char* kHeaderDetail =
    "同样的字节、同样的端口、同样的协议，差别只有 HTTP 请求头 —— "
    "路径上有设备在读请求内容，并据此决定放不放行。"
    "HTTPS 没有对应的对比行：请求头在 TLS 里面，看不见也就无法据此分类。"
    "影响面：远程桌面、游戏、VPN、自建服务等一切「不像浏览器」的上行都会被压低；下行不受这项影响。";
constexpr const char* kMatchDetail =
    "线路能识别流量内容：看起来是标准网页流量的上行照常，认不出来的、或协议与端口对不上的上行被限速。"
    "常见于运营商对家庭宽带上行的管控（例如针对 PCDN）。"
    "影响面：远程桌面、游戏、VPN、自建服务等非标准上行都会受限；下行不受这项影响。";

TEST(EngineMatrixDecide, RulesInOrder) {
  struct Case {
    const char* name;
    // Slow means strictly below 0.35 of the best rate: with a best of 100, a cell at 35 still
    // counts as normal. With a best of 90 the limit is 31.5.
    std::array<double, 8> mbps;
    const char* kind;
    // Depth of the slowdown sets this for the shaping kinds: 8 of 100 is high, while 20 of 100 and
    // 25 of 90 are medium.
    const char* confidence;
    // The slow rate quoted for a port, content or match rule is the upper middle of the slow
    // cells: 4, 10, 6, 8 sort to 4, 6, 8, 10 and give 8.0. The header rule quotes the two cells it
    // compared instead, hence 8.0 on port 80 where the upper middle of all six slow cells would be
    // 10.0.
    std::string title;
    std::string detail;
  };
  const Case cases[] = {
      {"all alike",
       {50, 52, 55, 60, 51, 58, 53, 57},
       "ok",
       "medium",
       "上行未见按协议或端口的区别对待（50.0 – 60.0 Mbps）",
       "HTTPS、明文 HTTP 和自有协议在 443 与 80 上的上行速度处在同一量级，没有哪一种流量被单独压低。"},
      {"exactly 0.35 of the best is not slow",
       {100, 35, 100, 100, 100, 100, 100, 100},
       "ok",
       "medium",
       "上行未见按协议或端口的区别对待（35.0 – 100.0 Mbps）",
       "HTTPS、明文 HTTP 和自有协议在 443 与 80 上的上行速度处在同一量级，没有哪一种流量被单独压低。"},
      {"three measured",
       {kOff, kOff, 90, 5, kOff, kOff, 90, kOff},
       "inconclusive",
       "low",
       "测得的组合太少，无法判断限速规律",
       "至少要 4 个组合有数据才能区分按端口、按协议还是按匹配限速。"},
      {"port 80 slow whatever the content",
       {90, 5, 90, 5, 90, 5, 90, 5},
       "port_shaping",
       "high",
       "上行按端口限速：TCP/80 上的流量被压到约 5.0 Mbps，TCP/443 约 90.0 Mbps",
       "无论 HTTPS、明文 HTTP 还是自有协议，只要走 TCP/80 上行就慢 —— 限的是端口，不看内容。"},
      {"port 443 slow, typical slow rate at 0.2 of the best",
       {20, 100, 20, 100, 20, 100, 20, 100},
       "port_shaping",
       "medium",
       "上行按端口限速：TCP/443 上的流量被压到约 20.0 Mbps，TCP/80 约 100.0 Mbps",
       "无论 HTTPS、明文 HTTP 还是自有协议，只要走 TCP/443 上行就慢 —— 限的是端口，不看内容。"},
      {"slow rate is the upper middle of an even count",
       {4, 100, 10, 100, 6, 100, 8, 100},
       "port_shaping",
       "high",
       "上行按端口限速：TCP/443 上的流量被压到约 8.0 Mbps，TCP/80 约 100.0 Mbps",
       "无论 HTTPS、明文 HTTP 还是自有协议，只要走 TCP/443 上行就慢 —— 限的是端口，不看内容。"},
      {"no certificate: six cells still decide",
       {kOff, kOff, 90, 5, 90, 5, 90, 5},
       "port_shaping",
       "high",
       "上行按端口限速：TCP/80 上的流量被压到约 5.0 Mbps，TCP/443 约 90.0 Mbps",
       "无论 HTTPS、明文 HTTP 还是自有协议，只要走 TCP/80 上行就慢 —— 限的是端口，不看内容。"},
      {"content rule takes the first wholly fast wrap, skipping a mixed one",
       {10, 10, 90, 10, 90, 90, 90, 90},
       "protocol_shaping",
       "high",
       "上行按协议限速：HTTPS 被压到约 10.0 Mbps，明文 HTTP·工具头 约 90.0 Mbps",
       "同样的端口，HTTPS 慢、明文 HTTP·工具头 快 —— 限的是流量内容，不看端口。"},
      {"tool headers slow on both ports: header rule before content rule",
       {90, 90, 90, 90, 10, 10, 90, 90},
       "protocol_shaping",
       "high",
       "上行按请求内容识别限速：同一个 TCP/443 上的明文 HTTP 上行，带浏览器请求头 90.0 "
       "Mbps，只把请求头换成普通客户端的默认值就掉到 10.0 Mbps",
       kHeaderDetail},
      {"native slow on both ports",
       {90, 90, 90, 90, 90, 90, 20, 25},
       "protocol_shaping",
       "medium",
       "上行按协议限速：自有协议 被压到约 25.0 Mbps，HTTPS 约 90.0 Mbps",
       "同样的端口，自有协议 慢、HTTPS 快 —— 限的是流量内容，不看端口。"},
      {"standard pairs fast, six slow: the header rule on port 80",
       {90, 10, 10, 90, 10, 8, 10, 10},
       "protocol_shaping",
       "high",
       "上行按请求内容识别限速：同一个 TCP/80 上的明文 HTTP 上行，带浏览器请求头 90.0 "
       "Mbps，只把请求头换成普通客户端的默认值就掉到 8.0 Mbps",
       kHeaderDetail},
      {"standard pairs fast, tool cells unmeasured: the match rule",
       {90, 10, 10, 80, kOff, kOff, 12, 10},
       "protocol_shaping",
       "high",
       "上行按「协议是否符合端口」识别限速：只有 443 上的 HTTPS 和 80 上的明文 HTTP 放行（约 90.0 "
       "Mbps），其余组合被压到约 10.0 Mbps",
       kMatchDetail},
      {"two scattered slow cells",
       {90, 10, 90, 90, 90, 90, 20, 90},
       "degraded",
       "low",
       "部分组合上行明显变慢（约 20.0 对 90.0 Mbps），但不成按端口或按协议的规律",
       "变慢的组合：HTTPS · TCP/80、自有协议 · TCP/443。可能是线路本身在波动，建议隔几分钟再测一次比比看。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order of the rules shows where several fit. Tool headers slow on both ports also look
    // like a slow wrap, and fast standard pairs also look like the match rule, yet the header rule
    // wins in both. The match rule is reached when the tool cells are missing.
    const records::Verdict v = DecideMatrix(grid(c.mbps));
    EXPECT_EQ(v.Kind, c.kind);
    EXPECT_EQ(v.Confidence, c.confidence);
    EXPECT_EQ(v.Title, c.title);
    EXPECT_EQ(v.Detail, c.detail);
    EXPECT_TRUE(v.ControlPorts.empty());
    EXPECT_FALSE(v.Shape);
  }
}

TEST(EngineMatrixDecide, EvidenceNamesEveryCellWithAResult) {
  // The rates test rounding to one decimal: 61.25 prints as 61.2 and 59.96 as 60.0. The sixth cell
  // is reachable but has a rate of 0, which counts as not measured.
  std::vector<records::MatrixCell> cells = grid({kOff, kOff, 61.25, 60, 59.96, 0, 58, 57});
  // The rate of 58 is left in place, so the failed reach alone must keep this cell from counting
  // as measured.
  cells[6].Result->Reach = records::kReachTimeout;  // a failed native test on 443
  // A cell without a result gets no evidence line at all, which is why eight cells yield seven
  // lines.
  cells[7].Result.reset();                          // a cell that never ran
  const records::Verdict v = DecideMatrix(cells);
  const std::vector<std::string> want = {
      "HTTPS · TCP/443 未测得（节点保留端口，本次未测量（管理端口，或该地域上游封禁））",
      "HTTPS · TCP/80 未测得（节点保留端口，本次未测量（管理端口，或该地域上游封禁））",
      "明文 HTTP · TCP/443 上行 61.2 Mbps",
      "明文 HTTP · TCP/80 上行 60.0 Mbps",
      "明文 HTTP·工具头 · TCP/443 上行 60.0 Mbps",
      "明文 HTTP·工具头 · TCP/80 未测得（端口可达，握手完成）",
      "自有协议 · TCP/443 未测得（无任何响应：数据包被静默丢弃，常见于中途防火墙或对端安全组）",
  };
  EXPECT_EQ(v.Evidence, want);
  // Three cells with rates are too few, whatever they show.
  EXPECT_EQ(v.Kind, "inconclusive");
}

TEST(EngineMatrixDecide, EmptyWrapCountsAsNative) {
  std::vector<records::MatrixCell> cells = grid({90, 90, 90, 90, 90, 90, 20, 20});
  for (records::MatrixCell& c : cells) {
    // Just the cell's own Wrap is emptied; the Result inside still says "native". The title and
    // the evidence must nevertheless name the cell as before.
    if (c.Wrap == "native") c.Wrap.clear();
  }
  const records::Verdict v = DecideMatrix(cells);
  EXPECT_EQ(v.Title, "上行按协议限速：自有协议 被压到约 20.0 Mbps，HTTPS 约 90.0 Mbps");
  EXPECT_EQ(v.Evidence.back(), "自有协议 · TCP/80 上行 20.0 Mbps");
}

}  // namespace
}  // namespace korvane::verdict
