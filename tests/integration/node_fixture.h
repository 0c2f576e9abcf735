#pragma once
// Starts a real korvaned on free loopback ports for one test.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/native_client.h"
#include "support/process.h"
#include "support/sockets.h"

namespace korvane::testsupport {

inline constexpr const char* kNodeID = "it-node";

// Options first, then `extra`; the iperf3 pass-through is off unless `extra` turns it on.
inline std::unique_ptr<Process> StartNode(const std::vector<int>& ports, std::vector<std::string> extra = {},
                                          const std::string& ready = "range mode:", const Env& env = {}) {
  std::string list;
  for (int p : ports) list += (list.empty() ? "" : ",") + std::to_string(p);
  std::vector<std::string> argv = {BinPath("korvaned"), "--id", kNodeID,    "--bind", "127.0.0.1",
                                   "--ports",           list,   "--iperf3", ""};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto node = std::make_unique<Process>(argv, env);
  EXPECT_TRUE(node->WaitForLog(ready)) << node->Stderr();
  return node;
}

// A node on one free port, started fresh for each test.
class NodeTest : public testing::Test {
 protected:
  void SetUp() override {
    port = FreePort();
    node = StartNode({port}, extraArgs(), "range mode:", env());
  }
  virtual std::vector<std::string> extraArgs() const { return {}; }
  // Test-only shortened deadlines (KORVANE_TEST_*_MS) for the node.
  virtual Env env() const { return {}; }

  Fd connect() const { return TcpConnect("127.0.0.1", port); }
  proto::Hello hello(uint8_t op, uint32_t durMs, uint32_t payload = 0, uint32_t rate = 0) const {
    return proto::Hello{op, 0, durMs, rate, payload, 0, testID};
  }

  int port = 0;
  uint64_t testID = NewTestID();
  std::unique_ptr<Process> node;
};

}  // namespace korvane::testsupport
