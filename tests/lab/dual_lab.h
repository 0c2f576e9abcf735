#pragma once
// A dual-stack node beside its center in one namespace, a client in another,
// joined by a veth pair carrying 198.18.0.0/24 and fd00:19::/64. The node
// names none of its addresses: it learns both from its own registrations,
// which reach the center by a name that resolves to both (the namespace's
// own hosts file, bind-mounted by `ip netns exec`). Browsers load the
// center's page by its IPv6 address, the origin the node admits.

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "measure/engine_wrap_ca.h"
#include "support/netns.h"
#include "support/process.h"

namespace korvane::testsupport {

using Json = nlohmann::ordered_json;

constexpr const char* kDualNode4 = "198.18.0.1";
constexpr const char* kDualNode6 = "fd00:19::1";
constexpr const char* kDualClient6 = "fd00:19::2";
constexpr int kDualCenterPort = 18080;

class DualStackLab : public testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "the lab needs root";
    if (Sh("command -v ip >/dev/null && command -v tc >/dev/null && command -v curl >/dev/null") != 0)
      GTEST_SKIP() << "ip, tc or curl missing";
    ca = std::make_unique<TestCA>();
    ASSERT_TRUE(ca->Ok());
    nodeNs = std::make_unique<Netns>("kvdunode");
    clientNs = std::make_unique<Netns>("kvducli");
    ASSERT_TRUE(nodeNs->Ok() && clientNs->Ok());
    ASSERT_TRUE(Link(*nodeNs, std::string(kDualNode4) + "/24", *clientNs, "198.18.0.2/24"));
    ASSERT_TRUE(AddAddress(*nodeNs, LinkDev('a'), std::string(kDualNode6) + "/64"));
    ASSERT_TRUE(AddAddress(*clientNs, LinkDev('b'), std::string(kDualClient6) + "/64"));
    hostsDir = "/etc/netns/" + nodeNs->Name();
    std::filesystem::create_directories(hostsDir);
    std::ofstream(hostsDir + "/hosts") << "127.0.0.1 localhost\n"
                                       << kDualNode4 << " center.lab\n"
                                       << kDualNode6 << " center.lab\n";
    center = std::make_unique<Process>(nodeNs->Exec(
        {BinPath("korvanectl"), "--addr", ":" + std::to_string(kDualCenterPort), "--data", ca->path("data"),
         "--token", "lab-token", "--node-cert", ca->CertFile(), "--node-key", ca->KeyFile()}));
    bool up = false;
    nodeNs->Within([&] { up = WaitForPort(kDualCenterPort, std::chrono::seconds(10), kDualNode4); });
    ASSERT_TRUE(up) << center->Stderr();
    node = std::make_unique<Process>(nodeNs->Exec(
        {BinPath("korvaned"), "--id", "lab-dual", "--ports", "80,443,8443", "--iperf3", "", "--center",
         "http://center.lab:" + std::to_string(kDualCenterPort), "--token", "lab-token", "--web-host",
         "lab.korvane.test", "--web-port", "443", "--web-origin", centerURL6()}));
    ASSERT_TRUE(node->WaitForLog("网页测速证书已就绪")) << node->Stderr();
    // Both ways at 200 Mbit/s, one segment per packet: the page and the
    // client measure a line, not how fast this machine copies memory.
    for (auto [ns, dev] : {std::pair{nodeNs.get(), LinkDev('a')}, std::pair{clientNs.get(), LinkDev('b')}}) {
      ASSERT_EQ(
          ns->Run(
              "ip link set dev " + dev + " gso_max_segs 1 && tc qdisc add dev " + dev +
              " root handle 1: htb default 10 && tc class add dev " + dev +
              " parent 1: classid 1:10 htb rate 200mbit ceil 200mbit burst 256k cburst 256k quantum 30000"),
          0);
    }
  }
  // Programs stop before their namespaces go.
  void TearDown() override {
    node.reset();
    center.reset();
    if (!hostsDir.empty()) std::filesystem::remove_all(hostsDir);
  }

  std::string centerURL6() const {
    return "http://[" + std::string(kDualNode6) + "]:" + std::to_string(kDualCenterPort);
  }

  struct Ran {
    int code = -1;
    std::string out, err;
  };
  // Runs argv in the client's namespace to its end.
  Ran inClient(std::vector<std::string> argv, std::chrono::seconds limit) const {
    Process p(clientNs->Exec(std::move(argv)));
    const auto code = p.Wait(limit);
    Ran r{code ? *code : p.Stop(), p.Stdout(), p.Stderr()};
    EXPECT_TRUE(code.has_value()) << r.err;
    return r;
  }

  std::unique_ptr<TestCA> ca;
  std::unique_ptr<Netns> nodeNs, clientNs;
  std::unique_ptr<Process> center, node;
  std::string hostsDir;
};

}  // namespace korvane::testsupport
