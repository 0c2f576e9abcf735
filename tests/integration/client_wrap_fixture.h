#pragma once
// A real korvanectl handing out a wildcard certificate of the test's own CA,
// and a real korvaned on one free loopback port that gets it through its
// heartbeat: the node then speaks TLS, RDP, HTTP and HTTPS on that port.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "measure/engine.h"
#include "measure/engine_wrap_ca.h"
#include "node_fixture.h"

namespace korvane::measure {

using std::chrono::milliseconds;
using std::chrono::seconds;

inline constexpr const char* kWebHost = "n1.korvane.test";

class WrapNode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new testsupport::TestCA();
    ASSERT_TRUE(ca_->Ok());
    const auto ports = testsupport::FreePorts(2);
    port_ = ports[0];
    const int centerPort = ports[1];
    std::filesystem::create_directories(ca_->path("data"));
    center_ = new testsupport::Process({testsupport::BinPath("korvanectl"), "--addr",
                                        "127.0.0.1:" + std::to_string(centerPort), "--data",
                                        ca_->path("data"), "--token", "it-token", "--node-cert",
                                        ca_->CertFile(), "--node-key", ca_->KeyFile()});
    ASSERT_TRUE(testsupport::WaitForPort(centerPort)) << center_->Stderr();
    const std::string p = std::to_string(port_);
    node_ = testsupport::StartNode({port_},
                                   {"--center", "http://127.0.0.1:" + std::to_string(centerPort), "--token",
                                    "it-token", "--web-host", kWebHost, "--web-port", p},
                                   "网页测速证书已就绪")
                .release();
  }
  static void TearDownTestSuite() {
    delete node_;
    delete center_;
    delete ca_;
  }

  // What a client offers for the native wrap; HTTPS swaps the protocol itself.
  static TLSConfig tls() {
    return {.ServerName = kWebHost, .NextProtos = {"korvane"}, .CAFile = ca_->CAFile()};
  }
  // Every test of the suite is one group, so the node's grace after a test
  // does not make the next one queue.
  static Options test(const char* dir, base::Duration dur, int streams = 1) {
    return Options{.Host = "127.0.0.1",
                   .Port = port_,
                   .Dir = dir,
                   .Streams = streams,
                   .Dur = dur,
                   .Timeout = seconds(3),
                   .TestID = group_,
                   .QueueWait = seconds(20)};
  }

  // What every admitted test carries: the node's identity, the outer port, one
  // sample per 100 ms and a plausible loopback rate.
  static void expectSound(const records::Result& r, double seconds, const char* wrap) {
    EXPECT_EQ(r.Reach.Text(), "ok") << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Wrap, wrap);
    EXPECT_EQ(r.ObservedPort, port_);
    EXPECT_EQ(r.NodeID, testsupport::kNodeID);
    EXPECT_GT(r.Mbps, 20) << "loopback moves far more";
    EXPECT_GE(r.Samples.size(), static_cast<size_t>(seconds * 10 * 0.9));
    EXPECT_LE(r.Samples.size(), static_cast<size_t>(seconds * 10) + 1);
    std::printf("loopback %-9s %-4s %d stream(s): %8.0f Mbps (%lld bytes)\n", wrap, r.Dir.c_str(), r.Streams,
                r.Mbps, static_cast<long long>(r.Bytes));
  }

  static testsupport::TestCA* ca_;
  static testsupport::Process* center_;
  static testsupport::Process* node_;
  static int port_;
  static inline const uint64_t group_ = NewTestID();
};

inline testsupport::TestCA* WrapNode::ca_ = nullptr;
inline testsupport::Process* WrapNode::center_ = nullptr;
inline testsupport::Process* WrapNode::node_ = nullptr;
inline int WrapNode::port_ = 0;

}  // namespace korvane::measure
