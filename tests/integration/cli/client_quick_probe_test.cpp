// korvane quick and probe against a real node on loopback.

#include <gtest/gtest.h>

#include "integration/cli/client_fixture.h"

namespace korvane::testsupport {
namespace {

// One port that fails decides the exit code: the open port still gets its ok row, yet the run ends
// with 2. A missing port list ends with 5, and there only the code is checked.
TEST_F(ClientTest, Probe) {
  // Taken from the records library, so the expected rows follow its wording.
  const std::string refused(records::Reach(records::kReachRefused).Explain());
  const std::string ok(records::Reach(records::kReachOK).Explain());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::vector<std::string> want;
  } cases[] = {
      {"open and closed",
       {"probe", A() + "," + Closed(), "--to", "127.0.0.1"},
       2,
       {"TCP/" + A() + " ", ok, "TCP/" + Closed() + " ", refused}},
      {"udp", {"probe", "--udp", A(), "--to", "127.0.0.1"}, 0, {"UDP/" + A() + " ", ok}},
      {"no list", {"probe", "--to", "127.0.0.1"}, 5, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ClientRun r = RunClient(c.args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    for (const auto& text : c.want) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  }
}

// A probe report holds reachability and a round-trip time but no throughput, and its title says
// so. No ping is taken, so the key is absent rather than empty.
TEST_F(ClientTest, ProbeJSON) {
  const ClientRun r = RunClient({"probe", A(), "--to", "127.0.0.1", "--json"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const base::Json rep = ReportOf(r.out);
  EXPECT_EQ(rep["title"], "端口可达性探测");
  EXPECT_EQ(rep["verdict"]["title"], "仅探测可达性，未测量吞吐");
  EXPECT_FALSE(rep.contains("ping"));
  ASSERT_EQ(rep["tests"].size(), 1u);
  EXPECT_EQ(rep["tests"][0]["dir"], "probe");
  EXPECT_GT(rep["tests"][0]["rtt_ms"].get<double>(), 0);
}

// The listed ports A and the closed one are only probed, while the transfers all run on the
// control port B. That makes five results: 2 probes + 3 baseline tests.
TEST_F(ClientTest, QuickBaselineAndReachability) {
  const ClientRun r = RunClient({"quick", "--to", "127.0.0.1", "--ports", A() + "," + Closed(), "--control",
                                 B(), "--dur", "1s", "--json"});
  EXPECT_EQ(r.code, 2) << r.out << r.err;  // the closed port failed
  const base::Json rep = ReportOf(r.out);
  ASSERT_TRUE(rep.is_object()) << r.out;
  EXPECT_EQ(rep["title"], "常见端口体检");
  EXPECT_TRUE(rep["ping"].is_object());
  ASSERT_EQ(rep["tests"].size(), 5u);  // two probes, then TCP down, TCP up, UDP down on B
  const char* dirs[] = {"probe", "probe", "down", "up", "down"};
  const char* protos[] = {"tcp", "tcp", "tcp", "tcp", "udp"};
  // The two arrays give the expected order together: at i = 3 the result must be a TCP upload.
  // From i = 2 on, the results are transfers and must show port b and a rate.
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rep["tests"][i]["dir"], dirs[i]);
    EXPECT_EQ(rep["tests"][i]["proto"], protos[i]);
    if (i >= 2) {
      EXPECT_EQ(rep["tests"][i]["port"], b);
      EXPECT_GT(rep["tests"][i]["mbps"].get<double>(), 1);
    }
  }
  EXPECT_EQ(rep["tests"][4]["streams"], 1);
  // The exit code is 2 because of the closed port, although the verdict stays inconclusive.
  EXPECT_EQ(rep["verdict"]["kind"], "inconclusive");
  // Finding the text at position 0 makes this a prefix check; the measured rate that follows
  // varies from run to run.
  EXPECT_EQ(rep["verdict"]["title"].get<std::string>().rfind("基线（TCP/" + B() + "）：下行 ", 0), 0u);
  // The verdict block is not printed by quick.
  EXPECT_NE(r.err.find("TCP/" + B() + " "), std::string::npos) << r.err;
  // With --json the rows go to standard error, so that is where the verdict block would appear.
  EXPECT_EQ(r.err.find("判定"), std::string::npos);
}

}  // namespace
}  // namespace korvane::testsupport
