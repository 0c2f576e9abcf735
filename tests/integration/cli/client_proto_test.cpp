// korvane proto against real nodes on ports 443 and 80 of their own loopback
// addresses (binding them needs root, as CI has).

#include <gtest/gtest.h>

#include <set>

#include "integration/cli/center_nodes_fixture.h"
#include "records/reach.h"
#include "support/netns.h"

namespace korvane::testsupport {
namespace {

// Searched for in standard error, where it must be absent when the node has a web host and present
// as a line of its own when HTTPS cannot be measured.
constexpr const char* kNoHTTPS = "节点没有 HTTPS 证书，HTTPS 一行不测";
// Matched whole, with its column spacing and newline, so a change to the grid's layout has to be
// made here too.
constexpr const char* kGridHeading = "TCP/443     TCP/80      上行 Mbps\n";
// Parallel to kLabels: index i / 2 picks the wrap in the report and its label in the progress
// line. The order is also the order of the run, so both arrays must change together.
const char* const kWraps[] = {"https", "http", "http-tool", "native"};
const char* const kLabels[] = {"HTTPS", "明文 HTTP", "明文 HTTP·工具头", "自有协议"};

class ProtoTest : public CenterNodesTest {
 protected:
  void SetUp() override {
    // The skip returns from here, so the base set-up does not run for a user who could not bind
    // the ports.
    if (!IsRoot()) GTEST_SKIP() << "serving ports 80 and 443 needs root";
    CenterNodesTest::SetUp();
  }
};

// The exit code follows the verdict: 1 for a finding, else 0.
void expectCodeOfVerdict(const ClientRun& r, base::Json& rep) {
  // Every other kind expects 0, inconclusive included.
  static const std::set<std::string> findings = {"degraded", "port_shaping", "protocol_shaping"};
  const std::string kind = rep["verdict"]["kind"];
  EXPECT_EQ(r.code, findings.contains(kind) ? 1 : 0) << kind << "\n" << r.out << r.err;
}

// Eight progress lines and eight results, wrap by wrap, 443 before 80.
void expectEightCells(const ClientRun& r, base::Json& rep, bool https) {
  // A failure here leaves only this helper, before the loop indexes cells that may not exist; the
  // calling test goes on.
  ASSERT_EQ(rep["tests"].size(), 8u) << r.out << r.err;
  size_t at = 0;
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const int port = i % 2 == 0 ? 443 : 80;
    const std::string line =
        "[" + std::to_string(i + 1) + "/8] " + kLabels[i / 2] + " · TCP/" + std::to_string(port) + " 上行\n";
    // Each search starts at the previous match, which enforces the order of the lines. After a
    // miss, at is npos and the later searches fail too.
    at = r.err.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << r.err;
    base::Json& t = rep["tests"][i];
    EXPECT_EQ(t["wrap"], kWraps[i / 2]);
    EXPECT_EQ(t["port"], port);
    EXPECT_EQ(t["dir"], "up");
    // The first two cells are the HTTPS pair. Without a certificate they are still reported, but
    // as reserved and with no rate to check. For example, i = 1 is HTTPS on port 80, while i = 5
    // is http-tool on port 80 and must be ok.
    const bool reserved = i < 2 && !https;
    EXPECT_EQ(t["reach"], reserved ? "reserved" : "ok") << t.dump();
    if (!reserved) {
      EXPECT_GT(t["mbps"].get<double>(), 0);
      std::printf("loopback proto %-10s TCP/%-3d %8.1f Mbps\n", kWraps[i / 2], port, t["mbps"].get<double>());
    }
  }
  EXPECT_NE(r.err.find(kGridHeading), std::string::npos) << r.err;
  // One evidence line per cell, so reserved cells count as well.
  EXPECT_EQ(rep["verdict"]["evidence"].size(), 8u);
  EXPECT_EQ(rep["title"], "协议 × 端口 上行识别");
  EXPECT_EQ(rep["method"]["rate_limit"], "上行不限速（进节点的流量不计费）");
  EXPECT_EQ(rep["method"]["streams"], 1);
}

TEST_F(ProtoTest, RegisteredNodeWithCertificateMeasuresAllEightCells) {
  StartNode("it-proto", NodeAddr(0), "80,443", "p1.korvane.test");
  // The ID is given in capitals on purpose: the lookup must ignore case, and the report must carry
  // the ID as registered.
  const ClientRun r = client({"proto", "--to", "IT-PROTO", "--dur", "1s", "--json"});
  base::Json rep = ReportOf(r.out);
  ASSERT_TRUE(rep.is_object()) << r.out << r.err;
  EXPECT_EQ(r.err.find(kNoHTTPS), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("共 8 项，约 14 秒"), std::string::npos) << r.err;
  expectEightCells(r, rep, true);
  EXPECT_EQ(rep["node"]["id"], "it-proto");
  EXPECT_EQ(rep["method"]["duration_ms"], 1000);
  // Every cell reached the node it was meant for, HTTPS ones through a verified certificate.
  for (auto& t : rep["tests"]) EXPECT_EQ(t["node_id"], "it-proto") << t.dump();
  expectCodeOfVerdict(r, rep);
}

TEST_F(ProtoTest, WithoutCertificateHTTPSIsReserved) {
  // Each node has its own loopback address, since both bind ports 80 and 443.
  StartNode("it-plain", NodeAddr(1), "80,443");
  StartNode("it-direct", NodeAddr(2), "80,443", "p2.korvane.test");
  const std::string reserved(records::Reach(records::kReachReserved).Explain());
  struct Case {
    const char* name;
    std::string to;
  } cases[] = {
      {"registered node without a web host", "it-plain"},
      // An address names no web host, whatever the node could serve.
      {"node given by address", NodeAddr(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ClientRun r = client({"proto", "--to", c.to, "--dur", "1s", "--json"});
    base::Json rep = ReportOf(r.out);
    ASSERT_TRUE(rep.is_object()) << r.out << r.err;
    EXPECT_NE(r.err.find("  " + std::string(kNoHTTPS) + "\n"), std::string::npos) << r.err;
    expectEightCells(r, rep, false);
    EXPECT_EQ(rep["tests"][0]["error"], "节点没有 HTTPS 证书，这一格无法测量");
    // One such row for each HTTPS cell, port 443 and port 80.
    EXPECT_EQ(Count(r.err, "  ▨ TCP/"), 2u) << r.err;
    EXPECT_NE(r.err.find("  HTTPS               —           —"), std::string::npos) << r.err;
    EXPECT_EQ(rep["verdict"]["evidence"][0], "HTTPS · TCP/443 未测得（" + reserved + "）");
    expectCodeOfVerdict(r, rep);
  }
}

}  // namespace
}  // namespace korvane::testsupport
