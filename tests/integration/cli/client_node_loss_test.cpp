// A node that goes away in the middle of a `port` run: killed during a
// download, or restarted between two tests. The rows say the node stopped
// answering, the verdict reads neither the cut series as a shaper's knee nor
// the refusal as a blocked port, and the exit code is the inconclusive one.

#include <signal.h>

#include <thread>

#include "center_nodes_fixture.h"
#include "client_fixture.h"

namespace korvane::testsupport {
namespace {

constexpr int kExitNodeGone = 3;  // the node stopped answering: 节点不可达

class ClientNodeLoss : public ClientTest {
 protected:
  std::unique_ptr<Process> startRun(const std::string& dur, std::vector<std::string> extra = {}) const {
    std::vector<std::string> argv = {BinPath("korvane"), "port",  Pair(),  "--to",       "127.0.0.1", "--dur",
                                     dur,                "--streams", "2", "--rate-mbps", "40",    "--json"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<Process>(argv, Env{{"NO_COLOR", "1"}});
  }
  void killNode() {
    ::kill(node->Pid(), SIGKILL);
    node->Wait(std::chrono::seconds(5));
  }
  // The run to its end: exit code, report, rows.
  struct Ended {
    int code;
    base::Json report;
    std::string rows;
  };
  static Ended finish(Process& run) {
    const auto code = run.Wait(std::chrono::seconds(60));
    return {code.value_or(run.Stop()), ReportOf(run.Stdout()), run.Stderr()};
  }
  // What every run that lost its node shows, whatever else it measured.
  static void expectNodeLost(const Ended& e, size_t lostTest) {
    EXPECT_EQ(e.code, kExitNodeGone) << e.rows;
    ASSERT_TRUE(e.report.is_object()) << e.rows;
    const base::Json& tests = e.report["tests"];
    ASSERT_EQ(tests.size(), 2u) << e.rows;
    const base::Json& lost = tests[lostTest];
    EXPECT_EQ(lost.value("node_lost", false), true) << lost.dump();
    const std::string err = lost.value("error", "");
    EXPECT_TRUE(err.find("停止") != std::string::npos || err.find("没有应答") != std::string::npos) << err;
    EXPECT_NE(e.rows.find(err), std::string::npos) << "the row says so\n" << e.rows;
    const base::Json& v = e.report["verdict"];
    EXPECT_EQ(v["kind"], "inconclusive") << v.dump();
    EXPECT_NE(v.value("title", "").find("节点停止了响应"), std::string::npos) << v.dump();
    EXPECT_FALSE(v.contains("shape") && !v["shape"].is_null()) << "no knee read into a cut series";
    for (const auto& line : v["evidence"]) {
      const std::string text = line;
      EXPECT_EQ(text.find("不通"), std::string::npos) << text;
      EXPECT_EQ(text.find("被单独限速"), std::string::npos) << text;
    }
  }
};

TEST_F(ClientNodeLoss, ANodeKilledDuringADownload) {
  auto run = startRun("4s");
  ASSERT_TRUE(run->WaitForLog("ICMP/", std::chrono::seconds(10))) << run->Stderr();
  // The first download is a second under way.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  killNode();
  const Ended e = finish(*run);
  expectNodeLost(e, 0);
  expectNodeLost(e, 1);
  const base::Json& cut = e.report["tests"][0];
  EXPECT_EQ(cut["reach"], "ok");
  // The series ends where the data stopped: no silence for the analysis to read.
  EXPECT_LT(cut["samples"].size(), 35u) << cut.dump();
  EXPECT_GT(cut["mbps"].get<double>(), 10.0) << "the rate while data flowed";
}

TEST_F(ClientNodeLoss, ANodeRestartedBetweenTwoTests) {
  auto run = startRun("2s");
  ASSERT_TRUE(run->WaitForLog("TCP/" + A() + "  下行", std::chrono::seconds(20))) << run->Stderr();
  killNode();
  node = StartNode({a, b});
  const Ended e = finish(*run);
  EXPECT_EQ(e.report["tests"][0].value("node_lost", false), false) << "the first test ran whole";
  expectNodeLost(e, 1);
  // The node is back and serves as before.
  EXPECT_EQ(RunClient(Quick({"probe", Pair()})).code, 0);
}

// Over both families the node goes away during one family's pass. During
// the IPv4 pass, the IPv6 pass is not run (with nothing to vouch for the
// node, its silence there would read as blocked ports); during the IPv6
// pass, IPv4's finding stands as its own. Either way no family is compared
// with the other and the run is inconclusive.
class FamiliesNodeLoss : public CenterNodesTest {};

TEST_F(FamiliesNodeLoss, ANodeKilledDuringEitherFamily) {
  struct Case {
    int family;         // whose first download the kill lands in
    std::string ping;   // the row that starts that family's pass
  };
  for (const Case& c : {Case{4, "ICMP/127.0.0.1"}, Case{6, "ICMP/::1"}}) {
    SCOPED_TRACE("killed during IPv" + std::to_string(c.family));
    const std::string id = "kr-ds" + std::to_string(c.family);
    const std::string a = std::to_string(FreePort()), b = std::to_string(FreePort());
    nodes.push_back(std::make_unique<Process>(std::vector<std::string>{
        BinPath("korvaned"), "--id", id, "--bind", "::", "--host", "127.0.0.1", "--host6", "::1", "--ports",
        a + "," + b, "--iperf3", "", "--center", centerURL(), "--token", "it-token"}));
    Process& node = *nodes.back();
    ASSERT_TRUE(waitListed(id)) << node.Stderr();
    Process run({"env", "NO_COLOR=1", BinPath("korvane"), "port", a + ";" + b, "--to", id, "--families", "--dur",
                 "4s", "--streams", "2", "--rate-mbps", "40", "--json", "--center", centerURL()});
    ASSERT_TRUE(run.WaitForLog(c.ping, std::chrono::seconds(40))) << run.Stderr();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::kill(node.Pid(), SIGKILL);
    node.Wait(std::chrono::seconds(5));
    const auto code = run.Wait(std::chrono::seconds(60));
    const std::string rows = run.Stderr();
    EXPECT_EQ(code.value_or(run.Stop()), kExitNodeGone) << rows;
    const base::Json rep = ReportOf(run.Stdout());
    ASSERT_TRUE(rep.is_object()) << rows;
    int lost = 0;
    for (const auto& t : rep["tests"]) {
      if (c.family == 4) EXPECT_EQ(t.value("family", 0), 4) << "no IPv6 test after the loss: " << t.dump();
      if (t.value("node_lost", false)) {
        ++lost;
        EXPECT_EQ(t.value("family", 0), c.family) << t.dump();
      }
    }
    EXPECT_EQ(lost, 2) << rows;
    EXPECT_EQ(rep["verdict"]["kind"], "inconclusive") << rep["verdict"].dump();
    for (const auto& line : rep["verdict"]["evidence"]) {
      const std::string text = line;
      EXPECT_EQ(text.find("在 IPv"), std::string::npos) << "no family compared: " << text;
      EXPECT_EQ(text.find("不通"), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace korvane::testsupport
