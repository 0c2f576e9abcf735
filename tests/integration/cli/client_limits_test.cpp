// Exit codes and rate caps of the real korvane against a real node where an
// option or a control port used to turn into a wrong verdict.

#include <gtest/gtest.h>

#include "integration/cli/client_fixture.h"

namespace korvane::testsupport {
namespace {

// A control port that does not connect is a tested port that is not
// reachable: its row shows it, the verdict judges it, the code is 2.
TEST_F(ClientTest, UnreachableControlIsABlockedPort) {
  const std::string refused(records::Reach(records::kReachRefused).Explain());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string title;
    size_t tests;
  } cases[] = {
      {"the only port, named as its own control",
       {"port", Closed(), "--control", Closed()},
       "TCP/" + Closed() + " 不通",
       1},
      {"a control beside a working port",
       {"port", A(), "--control", Closed()},
       "2 个端口中，1 有问题：TCP/" + Closed() + " 不通",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const ClientRun r = RunClient(Quick(args));
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(refused), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("没有测到任何端口"), std::string::npos) << r.err;
    const base::Json rep = ReportOf(r.out);
    ASSERT_TRUE(rep.is_object()) << r.out;
    EXPECT_EQ(rep["verdict"]["kind"], "port_blocked");
    EXPECT_EQ(rep["verdict"]["title"], c.title);
    ASSERT_EQ(rep["tests"].size(), c.tests);
    EXPECT_EQ(rep["tests"][0]["port"], closed);  // the control runs first
    EXPECT_EQ(rep["tests"][0]["reach"], "refused");
  }
}

// Stream counts above the node's 16 and durations outside 1 s to 1 h are
// option errors: refused before anything is measured, never a port verdict.
TEST_F(ClientTest, OutOfRangeOptionsAreRefusedBeforeMeasuring) {
  struct Case {
    std::vector<std::string> args;
    std::string complaint;
  } cases[] = {
      {{"port", A(), "--streams", "20"}, "invalid value \"20\" for flag -streams: 节点每组测试最多 16 条流"},
      {{"port", A(), "--dur=-8s"}, "invalid value \"-8s\" for flag -dur: 单项时长须在 1s 到 1h 之间"},
      {{"quick", "--dur", "100000h"},
       "invalid value \"100000h0m0s\" for flag -dur: 单项时长须在 1s 到 1h 之间"},
      {{"probe", A(), "--streams", "17"}, "invalid value \"17\" for flag -streams"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.complaint);
    std::vector<std::string> args = c.args;
    for (const char* extra : {"--to", "127.0.0.1"}) args.push_back(extra);
    const ClientRun r = RunClient(args);
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "");  // no header, no estimate, no row
    EXPECT_EQ(r.err.rfind(c.complaint, 0), 0u) << r.err;
  }
  // 16 streams are what the node serves: accepted and measured.
  const ClientRun r = RunClient(Quick({"port", A(), "--streams", "16", "--dur", "1s", "--json"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReportOf(r.out)["tests"][0]["streams"], 16);
}

// quick --udp: the UDP test takes the whole rate as one flow; the TCP
// baseline still divides it over its streams.
TEST_F(ClientTest, QuickUDPLeavesTheTCPCapAlone) {
  const ClientRun r = RunClient({"quick", "--to", "127.0.0.1", "--ports", A(), "--control", A(), "--udp",
                                 "--rate-mbps", "8", "--dur", "2s", "--json"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const base::Json rep = ReportOf(r.out);
  ASSERT_EQ(rep["tests"].size(), 4u) << r.out;
  EXPECT_EQ(rep["method"]["rate_limit"],
            "总量 8 Mbps，TCP 平摊为 2000 Kbps/流，UDP 单流 8000 Kbps（双端已协商）");
  struct Case {
    size_t index;
    const char* proto;
    const char* dir;
  } cases[] = {{1, "tcp", "down"}, {2, "tcp", "up"}, {3, "udp", "down"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    const base::Json& t = rep["tests"][c.index];
    EXPECT_EQ(t["proto"], c.proto);
    EXPECT_EQ(t["dir"], c.dir);
    // Paced at 8 Mbit/s in all: well under what loopback carries, so a cap
    // four times too high would show.
    EXPECT_GT(t["mbps"].get<double>(), 4);
    EXPECT_LT(t["mbps"].get<double>(), 10);
  }
}

}  // namespace
}  // namespace korvane::testsupport
