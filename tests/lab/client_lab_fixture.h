#pragma once
// The client across a real link: korvaned in one namespace, korvane in
// another, joined by a veth pair, for tc shaping and nftables to act on.

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/netns.h"
#include "support/process.h"

namespace korvane::testsupport {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr const char* kNodeAddr = "198.18.0.1";
constexpr int kA = 7001, kB = 7002, kC = 7003, kD = 7004, kE = 7005;

struct LabRun {
  int code = -1;
  std::string out;  // the rows, from standard error
  Json report;      // the --json report, when there was one
};

class ClientLab : public testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "the lab needs root";
    if (Sh("command -v nft >/dev/null && command -v tc >/dev/null && command -v ip >/dev/null") != 0) {
      GTEST_SKIP() << "nft, tc or ip missing";
    }
    nodeNs = std::make_unique<Netns>("kvclnode");
    clientNs = std::make_unique<Netns>("kvclcli");
    ASSERT_TRUE(nodeNs->Ok() && clientNs->Ok());
    ASSERT_TRUE(Link(*nodeNs, std::string(kNodeAddr) + "/24", *clientNs, "198.18.0.2/24"));
    startNode();
  }
  // The node stops before its namespaces (and their tc and nft state) go.
  void TearDown() override { node.reset(); }

  void startNode() {
    node.reset();
    node = std::make_unique<Process>(nodeNs->Exec({BinPath("korvaned"), "--id", "lab-node", "--bind",
                                                   kNodeAddr, "--ports", "7001-7005", "--iperf3", ""}));
    ASSERT_TRUE(node->WaitForLog("range mode:")) << node->Stderr();
  }

  // The node's end of the veth pair: its only interface besides lo.
  std::string nodeDev() const { return "kva" + std::to_string(getpid() % 100000); }

  LabRun client(std::vector<std::string> args) const {
    std::vector<std::string> argv = {BinPath("korvane")};
    argv.insert(argv.end(), args.begin(), args.end());
    for (const char* extra : {"--to", kNodeAddr, "--json"}) argv.push_back(extra);
    Process p(clientNs->Exec(argv));
    LabRun r;
    const auto code = p.Wait(100s);
    r.code = code ? *code : p.Stop();
    // Standard output holds the report alone; the rows go to standard error.
    r.out = p.Stderr();
    r.report = Json::parse(p.Stdout(), nullptr, false);
    return r;
  }

  // The test result of `port` in the report (the download, not an upload).
  static const Json* testOf(const LabRun& r, int port) {
    for (const auto& t : r.report["tests"]) {
      if (t["port"] == port && t["dir"] != "up") return &t;
    }
    return nullptr;
  }

  std::unique_ptr<Netns> nodeNs, clientNs;
  std::unique_ptr<Process> node;
};

}  // namespace korvane::testsupport
