// korvane matrix over nodes registered with a real center.

#include <gtest/gtest.h>

#include <fstream>

#include "integration/cli/center_nodes_fixture.h"

namespace korvane::testsupport {
namespace {

// Runs the client's matrix command against two live nodes that serve the same two ports, with a
// third node written into the node file as long offline. The fixture sorts the two ports for the
// nodes but hands them to the client in reverse, so the row order in the output has to come from
// the client. With --json the table is read from standard error and the report from standard
// output; without it the table is on standard output. The tests then cover choosing nodes by ID,
// and the exit codes for a bad port list, no usable node and a center that does not answer.
class MatrixTest : public CenterNodesTest {
 protected:
  // A node whose last heartbeat is long past: listed, but offline.
  void seedNodes() override {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the method returns.
    std::ofstream(data + "/nodes.json")
        << R"([{"id":"gone-01","host":"127.0.0.9","mode":"range","ports":"80","version":"v0.1.0",)"
           R"("busy":false,"last_seen":"2020-01-01T00:00:00Z"}])";
  }
  void SetUp() override {
    CenterNodesTest::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so without this check nodes
    // would still be started on a broken setup.
    if (HasFatalFailure()) return;
    const auto free = FreePorts(2);
    // The order of the free ports is not relied on. p1 < p2 is what the row and report checks
    // below build on.
    p1 = std::min(free[0], free[1]), p2 = std::max(free[0], free[1]);
    const std::string list = std::to_string(p1) + "," + std::to_string(p2);
    StartNode("it-m1", NodeAddr(3), list);
    StartNode("it-m2", NodeAddr(4), list);
  }
  // Descending on purpose: with p1 = 40001 and p2 = 40002 the client is given "40002,40001".
  std::string ports() const { return std::to_string(p2) + "," + std::to_string(p1); }

  int p1 = 0, p2 = 0;
};

TEST_F(MatrixTest, TwoNodesGiveARowPerPortAndAColumnPerNode) {
  const ClientRun r = client({"matrix", "--ports", ports(), "--dur", "1s", "--rate-mbps", "40", "--json"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("端口 × 节点矩阵  TCP/下行  4 流 · 1s\n\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\n              it-m1       it-m2       \n"), std::string::npos) << r.err;
  // Ports ascending whatever order they were given in; every cell measured.
  const size_t row1 = r.err.find("\n  " + std::to_string(p1) + " ");
  // The leading newline and indent tie the match to the start of a row, and the trailing space
  // keeps port 4000 from matching 40001.
  const size_t row2 = r.err.find("\n  " + std::to_string(p2) + " ");
  ASSERT_NE(row1, std::string::npos) << r.err;
  ASSERT_NE(row2, std::string::npos) << r.err;
  EXPECT_LT(row1, row2);
  EXPECT_EQ(r.err.find("不通"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("未测"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("判定"), std::string::npos) << r.err;
  base::Json rep = ReportOf(r.out);
  ASSERT_TRUE(rep.is_object()) << r.out;
  EXPECT_EQ(rep["title"], "端口 × 节点 矩阵");
  // A matrix does not judge a port, so the kind is inconclusive even though every cell was
  // measured and the exit code is 0.
  EXPECT_EQ(rep["verdict"]["kind"], "inconclusive");
  EXPECT_EQ(rep["verdict"]["title"], "端口 × 节点 矩阵");
  const char* order[] = {"it-m1", "it-m1", "it-m2", "it-m2"};
  ASSERT_EQ(rep["tests"].size(), 4u);
  // The report goes node by node, with ports ascending inside each node: i = 2 is it-m2 on p1, i =
  // 3 is it-m2 on p2.
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    base::Json& t = rep["tests"][i];
    EXPECT_EQ(t["node_id"], order[i]);
    EXPECT_EQ(t["port"], i % 2 == 0 ? p1 : p2);
    EXPECT_EQ(t["dir"], "down");
    EXPECT_EQ(t["reach"], "ok");
  }
}

TEST_F(MatrixTest, NodeChoice) {
  // Two started nodes plus the seeded one. This shows that gone-01 is missing from the table below
  // because it was left out, not because the center never knew it.
  ASSERT_EQ(listed().size(), 3u) << "the offline node is on file";
  struct Case {
    const char* nodes;
    int code;
    std::vector<std::string> columns, absent;
  } cases[] = {
      {"IT-M2, gone-01", 0, {"it-m2"}, {"it-m1", "gone-01"}},
      {"gone-01", 3, {}, {}},
      {"nobody-99", 3, {}, {}},
  };
  // The first case also covers an ID in the wrong case and a space after the comma. An offline
  // node beside a usable one is dropped without changing the code; an offline or unknown node on
  // its own leaves nothing to measure and gives 3.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nodes);
    const ClientRun r = client({"matrix", "--ports", std::to_string(p1), "--nodes", c.nodes, "--dur", "1s"});
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    if (c.code == 3) {
      EXPECT_NE(r.err.find("没有可用节点\n"), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
    }
    for (const auto& id : c.columns) EXPECT_NE(r.out.find(" " + id + " "), std::string::npos) << r.out;
    for (const auto& id : c.absent) EXPECT_EQ(r.out.find(id), std::string::npos) << r.out;
  }
}

TEST_F(MatrixTest, BadPortsAndUnreachableCenter) {
  // One bad entry rejects the whole list, although 80 alone would be valid.
  const ClientRun bad = client({"matrix", "--ports", "80,x"});
  EXPECT_EQ(bad.code, 5) << bad.err;
  EXPECT_FALSE(bad.err.empty());
  // A center nothing listens on.
  std::vector<std::string> argv = {BinPath("korvane"), "matrix", "--center",
                                   "http://127.0.0.1:" + std::to_string(FreePort())};
  // Started directly rather than through client(), so that --center names the address where
  // nothing listens.
  Process p(argv);
  const auto code = p.Wait(std::chrono::seconds(30));
  EXPECT_EQ(code, 3);
  EXPECT_EQ(p.Stderr().rfind("拉取节点失败: ", 0), 0u) << p.Stderr();
}

}  // namespace
}  // namespace korvane::testsupport
