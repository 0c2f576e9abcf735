// korvane over IPv6 on loopback: the ping, the tests and the family they
// report all go to ::1; a ping that cannot be sent says why.

#include <gtest/gtest.h>
#include <unistd.h>

#include "integration/cli/client_fixture.h"
#include "support/netns.h"

namespace korvane::testsupport {
namespace {

// A ping to ::1 measures, or says why it could not run (no ICMP socket for
// this user, nothing sent); it never reads as a path that does not answer.
TEST_F(ClientTest, APingToIPv6LoopbackMeasuresOrSaysWhy) {
  node.reset();
  node = StartNode({a, b}, {"--bind", "::1"});
  struct Case {
    const char* name;
    std::vector<std::string> prefix;  // how the client is started
  };
  std::vector<Case> cases = {{"as this user", {}}};
  if (IsRoot() && Sh("command -v setpriv >/dev/null") == 0)
    cases.push_back({"as nobody, without capabilities",
                     {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all",
                      "--bounding-set=-all"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = c.prefix;
    for (const std::string& w : {BinPath("korvane"), std::string("port"), A(), std::string("--to"),
                                 std::string("::1"), std::string("--dur"), std::string("1s"),
                                 std::string("--rate-mbps"), std::string("40"), std::string("--json")})
      argv.push_back(w);
    Process p(argv, {{"HOME", "/tmp"}});
    const auto code = p.Wait(std::chrono::seconds(60));
    ASSERT_TRUE(code.has_value());
    const std::string rows = p.Stderr();
    const base::Json rep = ReportOf(p.Stdout());
    ASSERT_TRUE(rep.is_object()) << p.Stdout() << rows;
    const base::Json& ping = rep["ping"];
    EXPECT_EQ(ping.value("family", 0), 6) << ping.dump();
    EXPECT_EQ(rows.find("ICMP 全部无响应"), std::string::npos) << rows;
    if (ping.value("unsupported", false)) {
      EXPECT_NE(rows.find("本机无法发送 ICMP（权限或平台限制），未做 ping"), std::string::npos) << rows;
    } else if (ping.value("sent", 0) == 0) {
      EXPECT_FALSE(ping.value("error", "").empty()) << ping.dump();
      EXPECT_NE(rows.find("未做 ping："), std::string::npos) << rows;
    } else {
      EXPECT_GT(ping.value("recv", 0), 0) << ping.dump();
      EXPECT_NE(rows.find("ICMP/::1"), std::string::npos) << rows;
    }
    // The TCP test went to the same address as the ping.
    ASSERT_EQ(rep["tests"].size(), 1u);
    EXPECT_EQ(rep["tests"][0]["family"], 6);
    EXPECT_EQ(rep["tests"][0]["reach"], "ok") << rows;
    std::printf("%s: ping %s\n", c.name, ping.dump().c_str());
  }
}

// -4 against an IPv6-only address is refused before anything is sent.
TEST_F(ClientTest, AForcedFamilyTheNodeLacksIsNoNode) {
  const ClientRun r = RunClient({"port", A(), "--to", "::1", "-4", "--dur", "1s"});
  EXPECT_EQ(r.code, 3) << r.out << r.err;
  EXPECT_NE(r.err.find("解析 \"::1\" 失败: measure: 没有解析到 IPv4 地址"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("ICMP/"), std::string::npos) << "nothing measured: " << r.out;
}

// --families against a node with one family measures that family and says
// why the other was left out; with -4 it is refused as an option error.
TEST_F(ClientTest, FamiliesWithOneFamilyMeasureItAndSayWhy) {
  const ClientRun r = RunClient(Quick({"port", Pair(), "--families", "--json"}));
  EXPECT_EQ(r.code, 0) << r.err;
  const base::Json rep = ReportOf(r.out);
  ASSERT_TRUE(rep.is_object()) << r.out << r.err;
  EXPECT_NE(r.err.find("只测 IPv4：节点没有 IPv6 地址"), std::string::npos) << r.err;
  EXPECT_FALSE(rep.contains("families"));
  ASSERT_EQ(rep["tests"].size(), 2u);
  for (const auto& t : rep["tests"]) EXPECT_EQ(t["family"], 4);
  const auto& evidence = rep["verdict"]["evidence"];
  EXPECT_NE(std::find(evidence.begin(), evidence.end(), "只测 IPv4：节点没有 IPv6 地址"), evidence.end())
      << rep["verdict"].dump();

  const ClientRun forced = RunClient(Quick({"port", Pair(), "--families", "-4"}));
  EXPECT_EQ(forced.code, 2);
  EXPECT_NE(forced.err.find("--families 要两个地址族都测，不能和 -4 / -6 一起用"), std::string::npos)
      << forced.err;
}

}  // namespace
}  // namespace korvane::testsupport
