/*
 * Runs the three programs together: a center from CenterTest, a korvaned node that registers with
 * it, and the korvane client that lists nodes or publishes a measurement. startNode() returns once
 * the node's port accepts connections, which says nothing about registration. Tests that need the
 * node listed therefore call waitOnline() before using the client.
 */
#include <regex>
#include <thread>

#include "center_fixture.h"
#include "support/sockets.h"

namespace korvane::testsupport {
namespace {

class CenterWithPeers : public CenterTest {
 protected:
  // The caller owns the node and must keep the pointer, as the process belongs to it. The token is
  // a parameter so that a test can pass a wrong one.
  std::unique_ptr<Process> startNode(const std::string& nodeToken) {
    nodePort = FreePort();
    auto node = std::make_unique<Process>(
        std::vector<std::string>{BinPath("korvaned"), "--id", "it-01", "--name", "测试节点", "--bind",
                                 "127.0.0.1", "--host", "127.0.0.1", "--ports", std::to_string(nodePort),
                                 "--iperf3", "", "--center", base(), "--token", nodeToken});
    EXPECT_TRUE(WaitForPort(nodePort)) << node->Stderr();
    return node;
  }
  // Runs the client to its end; its standard output.
  std::string client(std::vector<std::string> args, int* code = nullptr) {
    args.insert(args.begin(), BinPath("korvane"));
    Process p(args);
    const auto status = p.Wait(std::chrono::seconds(60));
    EXPECT_TRUE(status.has_value());
    // A client that did not finish within 60 seconds is reported as -1.
    if (code) *code = status.value_or(-1);
    // Returns standard output followed by standard error, so callers can search for messages from
    // either.
    return p.Stdout() + p.Stderr();
  }
  // Polls every 20 ms and needs the node both listed and marked online, since an entry alone does
  // not show that it is reachable.
  bool waitOnline(std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& n : getJSON("/api/nodes"))
        if (n["id"] == "it-01" && n["online"] == true) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  int nodePort = 0;
};

TEST_F(CenterWithPeers, ANodeWithTheTokenIsListedOnlineWithinASecond) {
  auto node = startNode(token);
  ASSERT_TRUE(waitOnline(std::chrono::seconds(1))) << node->Stderr();
  const base::Json nodes = getJSON("/api/nodes");
  EXPECT_EQ(nodes[0]["host"], "127.0.0.1");
  EXPECT_EQ(nodes[0]["ports"], std::to_string(nodePort));
  int code = -1;
  const std::string out = client({"nodes", "--center", base(), "--no-color"}, &code);
  EXPECT_EQ(code, 0);
  // Columns are padded with spaces, so the pattern accepts one or more between fields.
  EXPECT_TRUE(
      std::regex_search(out, std::regex("it-01 +测试节点 +range +" + std::to_string(nodePort) + " +在线")))
      << out;
}

TEST_F(CenterWithPeers, AWrongTokenIsRefusedAndTheNodeKeepsServing) {
  auto node = startNode("not-the-token");
  // Waiting for the refusal first matters: an empty node list before it could just mean that the
  // node had not tried to register yet.
  EXPECT_TRUE(node->WaitForLog("注册到中心被拒绝: 403 Forbidden")) << node->Stderr();
  EXPECT_TRUE(getJSON("/api/nodes").empty());
  EXPECT_TRUE(TcpConnect("127.0.0.1", nodePort));
  EXPECT_FALSE(node->ExitCode().has_value());
}

TEST_F(CenterWithPeers, PublishedReportIsServedAndListed) {
  auto node = startNode(token);
  ASSERT_TRUE(waitOnline(std::chrono::seconds(5)));
  const std::string out = client({"port", std::to_string(nodePort), "--to", "it-01", "--center", base(),
                                  "--dur", "1s", "--streams", "1", "--publish", "--no-color"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(base() + "/r/([0-9A-F]{6})"))) << out;
  const std::string shortID = m[1];
  EXPECT_NE(out.find("提示：korvane login 登录后，发布的报告会归到你的账户"), std::string::npos) << out;

  const base::Json json = getJSON("/r/" + shortID + ".json");
  EXPECT_FALSE(json.contains("owner"));
  EXPECT_EQ(json["node"]["id"], "it-01");
  const base::HttpResponse page = Http("GET", url("/r/" + shortID));
  EXPECT_EQ(page.status, 200);
  const std::string title = json["verdict"]["title"];
  // An empty title would be found in any page, making the next check pass without proof.
  ASSERT_FALSE(title.empty());
  EXPECT_NE(page.body.find(title), std::string::npos) << title;
  EXPECT_NE(Http("GET", url("/reports")).body.find(shortID), std::string::npos);
  // Comparing the whole list also shows that the report was published exactly once.
  EXPECT_EQ(listedShorts(), std::vector<std::string>{shortID});
}

}  // namespace
}  // namespace korvane::testsupport
