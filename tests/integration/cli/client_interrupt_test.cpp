// Ctrl-C during a run of the real korvane against a real node: the test that
// was cut short is dropped (neither reached nor blocked), the rows measured
// before it stay, the verdict rests on those, --json still prints what was
// measured, nothing is published, and the exit code is 130.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "integration/cli/center_nodes_fixture.h"
#include "integration/cli/interrupt_fixture.h"
#include "support/fake_http.h"

namespace korvane::testsupport {
namespace {

using std::chrono::milliseconds;

const std::string kCut = "运行被中断：判定只依据中断前测完的各项，被打断的那一项已舍弃";

// What a stopped run must never show: a failure class for the test it cut short.
void expectNoFailureRow(const std::string& err) {
  for (const char* reach : {"refused", "timeout", "unreachable", "error"}) {
    EXPECT_EQ(err.find(std::string(records::Reach(reach).Explain())), std::string::npos) << reach << "\n"
                                                                                         << err;
  }
  EXPECT_EQ(err.find("不通"), std::string::npos) << err;
}

// "dir:port" of each test in the report.
std::vector<std::string> testsOf(const base::Json& rep) {
  std::vector<std::string> out;
  for (const auto& t : rep.value("tests", base::Json::array()))
    out.push_back(t.value("dir", "") + ":" + std::to_string(t.value("port", 0)));
  return out;
}

class InterruptTest : public ClientTest {
 protected:
  // A TCP port that completes handshakes and then never answers: a probe of it
  // waits out its whole time-out. Above port a, so it is probed after it.
  void openSilentPort() {
    for (int i = 0; i < 20 && silent <= a; ++i) {
      silentFd = Fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(bind(silentFd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ASSERT_EQ(listen(silentFd.get(), 8), 0);
      silent = LocalPort(silentFd.get());
    }
    ASSERT_GT(silent, a);
  }

  // The words of a run against the node that publishes to the recording center.
  std::vector<std::string> words(std::vector<std::string> out) const {
    for (const char* extra : {"--to", "127.0.0.1", "--rate-mbps", "40", "--json", "--publish"})
      out.push_back(extra);
    out.push_back("--center");
    out.push_back(center.URL());
    return out;
  }

  FakeHttp center{HttpAnswer("200 OK", R"({"url":"/r/3F7A2C"})")};
  Fd silentFd;
  int silent = 0;
};

TEST_F(InterruptTest, StoppedRunsKeepWhatWasMeasured) {
  openSilentPort();
  if (HasFatalFailure()) return;
  const std::string ok(records::Reach(records::kReachOK).Explain());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool holdNode;  // another group holds the node: the client queues
    std::string ready;
    milliseconds after;
    std::vector<std::string> tests;
    std::string title;
    std::vector<std::string> evidence;  // a tail of the verdict's evidence
  } cases[] = {
      {"port mid-transfer",
       {"port", Pair(), "--dur", "3s"},
       false,
       " 下行 ",
       milliseconds(1000),
       {"down:" + A()},
       "只测了一个端口，不下限速判定",
       {kCut}},
      {"port while queueing",
       {"port", Pair(), "--dur", "2s"},
       true,
       "排队中",
       milliseconds(300),
       {},
       "测试被中断，没有测完任何一项",
       {}},
      {"quick mid-transfer",
       {"quick", "--ports", A(), "--control", A(), "--dur", "3s"},
       false,
       " 下行 ",
       milliseconds(1000),
       {"probe:" + A(), "down:" + A()},
       "测试被中断，基线没有测完",
       {}},
      {"quick while queueing",
       {"quick", "--ports", A(), "--control", A(), "--dur", "2s"},
       true,
       "排队中",
       milliseconds(300),
       {"probe:" + A()},
       "测试被中断，基线没有测完",
       {}},
      {"probe mid-probe",
       {"probe", A() + "," + std::to_string(silent)},
       false,
       ok,
       milliseconds(500),
       {"probe:" + A()},
       "仅探测可达性，未测量吞吐",
       {kCut}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh node: the last run's group keeps the old one a few seconds longer.
    node.reset();
    node = StartNode({a, b});
    Fd hold;
    if (c.holdNode) hold = HoldNode("127.0.0.1", a, milliseconds(60000));
    bool seen = false;
    std::vector<std::string> argv = {BinPath("korvane")};
    for (const auto& w : words(c.args)) argv.push_back(w);
    const ClientRun r = InterruptWhen(argv, c.ready, c.after, &seen);
    EXPECT_TRUE(seen) << r.err;
    EXPECT_EQ(r.code, 130) << r.out << r.err;
    const base::Json rep = ReportOf(r.out);
    ASSERT_TRUE(rep.is_object()) << r.out;
    EXPECT_EQ(testsOf(rep), c.tests);
    EXPECT_EQ(rep["public"], false);
    EXPECT_EQ(rep["verdict"]["title"], c.title);
    const auto evidence = EvidenceOf(rep);
    ASSERT_GE(evidence.size(), c.evidence.size());
    EXPECT_TRUE(std::equal(c.evidence.rbegin(), c.evidence.rend(), evidence.rbegin()))
        << rep["verdict"].dump();
    if (c.tests.empty() || c.title.starts_with("测试被中断")) {
      EXPECT_EQ(rep["verdict"]["kind"], "inconclusive");
      EXPECT_EQ(rep["verdict"]["confidence"], "low");
    }
    // One row per measured test, and none for the test that was cut short.
    EXPECT_EQ(Count(r.err, " 下行 ") + Count(r.err, " 上行 ") + Count(r.err, ok), c.tests.size()) << r.err;
    expectNoFailureRow(r.err);
    EXPECT_EQ(r.err.find("/r/3F7A2C"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("发布失败"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(center.Requests().empty());
}

// The recording center does see a run that is not stopped: the check above
// would notice a publication.
TEST_F(InterruptTest, AnUnstoppedRunPublishes) {
  const ClientRun r = RunClient(words({"port", A(), "--dur", "1s"}));
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(center.Requests(), std::vector<std::string>{"POST /api/reports"});
}

class MatrixInterruptTest : public CenterNodesTest {
 protected:
  void SetUp() override {
    CenterNodesTest::SetUp();
    if (HasFatalFailure()) return;
    const auto free = FreePorts(2);
    p1 = std::min(free[0], free[1]), p2 = std::max(free[0], free[1]);
    StartNode("it-i1", NodeAddr(5), std::to_string(p1) + "," + std::to_string(p2));
  }
  std::vector<std::string> argv(const std::string& dur) const {
    return {"env",
            "SSL_CERT_FILE=" + ca->CAFile(),
            BinPath("korvane"),
            "matrix",
            "--nodes",
            "IT-I1",
            "--ports",
            std::to_string(p1) + "," + std::to_string(p2),
            "--dur",
            dur,
            "--rate-mbps",
            "40",
            "--json",
            "--publish",
            "--center",
            centerURL()};
  }
  void check(const ClientRun& r, size_t tests, const std::string& title) const;
  size_t storedReports() const {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(data + "/reports", ec)) {
      if (e.path().extension() == ".json") ++n;
    }
    return n;
  }

  int p1 = 0, p2 = 0;
};

// What both matrix cases check: exit 130, the measured cells in the report
// and the table, the rest "未测", nothing stored by the center.
void MatrixInterruptTest::check(const ClientRun& r, size_t tests, const std::string& title) const {
  EXPECT_EQ(r.code, 130) << r.out << r.err;
  const base::Json rep = ReportOf(r.out);
  ASSERT_TRUE(rep.is_object()) << r.out;
  ASSERT_EQ(rep["tests"].size(), tests) << r.out;
  if (tests == 1) {
    EXPECT_EQ(rep["tests"][0]["port"], p1);
    EXPECT_EQ(rep["tests"][0]["reach"], "ok");
  }
  EXPECT_EQ(rep["verdict"]["title"], title);
  const auto evidence = EvidenceOf(rep);
  if (tests > 0) {
    ASSERT_FALSE(evidence.empty());
    EXPECT_EQ(evidence.back(), kCut);
  } else {
    EXPECT_TRUE(evidence.empty());
  }
  EXPECT_EQ(Count(r.err, "未测"), 2 - tests) << r.err;
  EXPECT_EQ(r.err.find("不通"), std::string::npos) << r.err;
  EXPECT_EQ(storedReports(), 0u);
}

TEST_F(MatrixInterruptTest, MidTransferKeepsTheFirstCell) {
  // The matrix prints nothing per test: 4.5 s after its heading the second
  // of two 3-second tests is under way.
  bool seen = false;
  const ClientRun r = InterruptWhen(argv("3s"), "端口 × 节点矩阵", milliseconds(4500), &seen);
  EXPECT_TRUE(seen) << r.err;
  check(r, 1, "端口 × 节点 矩阵");
}

TEST_F(MatrixInterruptTest, WhileQueueingNothingIsMeasured) {
  const Fd hold = HoldNode(NodeAddr(5), p1, milliseconds(60000));
  bool seen = false;
  const ClientRun r = InterruptWhen(argv("3s"), "排队中", milliseconds(300), &seen);
  EXPECT_TRUE(seen) << r.err;
  check(r, 0, "测试被中断，没有测完任何一项");
}

}  // namespace
}  // namespace korvane::testsupport
