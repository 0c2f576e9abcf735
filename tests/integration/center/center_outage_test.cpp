// A node and its center riding out each other's outages: a center restarted
// within the online window still lists the node from its table; a center
// gone longer than the window sees the node again within one heartbeat of its
// return, and the node logs the outage once and the recovery once while it
// keeps serving tests.

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "center_fixture.h"
#include "support/sockets.h"

namespace korvane::testsupport {
namespace {

constexpr auto kGap = std::chrono::milliseconds(1000);     // the node's longest gap between beats
constexpr auto kWindow = std::chrono::milliseconds(2500);  // the center's online window

class CenterOutage : public CenterTest {
 protected:
  Env centerEnv() const override {
    if (!shortWindow) return {};
    return {{"KORVANE_TEST_ONLINE_WINDOW_MS", std::to_string(kWindow.count())}};
  }
  std::unique_ptr<Process> startNode(const Env& env = {}) {
    nodePort = FreePort();
    auto node = std::make_unique<Process>(
        std::vector<std::string>{BinPath("korvaned"), "--id", "it-01", "--bind", "127.0.0.1", "--host",
                                 "127.0.0.1", "--ports", std::to_string(nodePort), "--iperf3", "", "--center",
                                 base(), "--token", token},
        env);
    EXPECT_TRUE(WaitForPort(nodePort)) << node->Stderr();
    return node;
  }
  // The node's row, or null when it is not listed.
  base::Json row() const {
    for (const auto& n : getJSON("/api/nodes"))
      if (n["id"] == "it-01") return n;
    return nullptr;
  }
  bool online() const {
    const base::Json r = row();
    return r.is_object() && r["online"] == true;
  }
  // How long until the node is listed online; nothing when not within `limit`.
  std::optional<std::chrono::milliseconds> untilOnline(std::chrono::milliseconds limit) const {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < limit) {
      if (online())
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  bool untilSaved(std::chrono::milliseconds limit) const {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < limit) {
      std::ifstream in(data / "nodes.json");
      std::ostringstream text;
      text << in.rdbuf();
      if (text.str().find("\"it-01\"") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  int nodePort = 0;
  bool shortWindow = false;  // from the next start of the center on
};

// Killed and started again at once: the table on disk still has the node's
// last registration, so the node is online before it beats again.
TEST_F(CenterOutage, ACenterRestartedWithinTheWindowStillListsTheNode) {
  auto node = startNode();  // the real 30 s gap: no beat comes during the test
  ASSERT_TRUE(untilOnline(std::chrono::seconds(5))) << node->Stderr();
  // Listed from memory at once, on disk by the time the node has its answer.
  ASSERT_TRUE(untilSaved(std::chrono::seconds(5)));
  const base::Json before = row();
  ::kill(center->Pid(), SIGKILL);
  center->Wait(std::chrono::seconds(5));
  StartCenter();
  const base::Json after = row();
  ASSERT_TRUE(after.is_object()) << "the restarted center lost the node";
  EXPECT_EQ(after["online"], true);
  EXPECT_EQ(after["last_seen"], before["last_seen"]) << "listed from the table, not from a new beat";
  EXPECT_EQ(CountLog(*node, "注册到中心失败"), 0) << node->Stderr();
}

TEST_F(CenterOutage, ANodeOutlivesItsCentersOutageAndReturnsWithinOneBeat) {
  auto node = startNode({{"KORVANE_TEST_BEAT_GAP_MS", std::to_string(kGap.count())}});
  ASSERT_TRUE(untilOnline(std::chrono::seconds(5))) << node->Stderr();

  center->Stop();
  shortWindow = true;
  ASSERT_TRUE(node->WaitForLog("注册到中心失败: ", std::chrono::seconds(5))) << node->Stderr();
  // Longer than the window, while the node's retries back off to the gap.
  std::this_thread::sleep_for(kWindow + kGap);
  EXPECT_TRUE(TcpConnect("127.0.0.1", nodePort)) << "the node stopped serving tests";
  EXPECT_FALSE(node->ExitCode().has_value());

  StartCenter();
  const auto back = untilOnline(kGap + std::chrono::seconds(2));
  ASSERT_TRUE(back.has_value()) << node->Stderr();
  std::printf("listed online %lld ms after the center's return (gap %lld ms)\n",
              static_cast<long long>(back->count()), static_cast<long long>(kGap.count()));
  EXPECT_LE(*back, kGap + std::chrono::milliseconds(500));
  ASSERT_TRUE(node->WaitForLog("已重新连上中心（中断 ")) << node->Stderr();
  EXPECT_EQ(CountLog(*node, "注册到中心失败"), 1) << node->Stderr();
  EXPECT_EQ(CountLog(*node, "已重新连上中心"), 1) << node->Stderr();
}

}  // namespace
}  // namespace korvane::testsupport
