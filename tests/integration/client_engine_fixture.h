#pragma once
// A real korvaned on a free loopback port for the client engine's tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "measure/engine.h"
#include "node_fixture.h"

namespace korvane::measure {

using std::chrono::milliseconds;
using std::chrono::seconds;

class EngineNode : public ::testing::Test {
 protected:
  void SetUp() override {
    port = testsupport::FreePort();
    node = testsupport::StartNode({port});
  }

  Options test(const char* proto, const char* dir, int streams, base::Duration dur,
               uint32_t rateKbps = 0) const {
    return Options{.Host = "127.0.0.1",
                   .Port = port,
                   .Proto = proto,
                   .Dir = dir,
                   .Streams = streams,
                   .Dur = dur,
                   .RateKbps = rateKbps,
                   .Timeout = seconds(3)};
  }

  // Checks what every admitted test carries: the node's identity, the port it
  // saw, one sample per 100 ms and a rate that matches bytes over time.
  static void expectSound(const records::Result& r, int port, double seconds) {
    EXPECT_EQ(r.Reach.Text(), "ok") << r.Err;
    EXPECT_EQ(r.ObservedPort, port);
    EXPECT_EQ(r.NodeID, testsupport::kNodeID);
    EXPECT_GT(r.Bytes, 0);
    ASSERT_GE(r.Samples.size(), static_cast<size_t>(seconds * 10 * 0.9));
    EXPECT_LE(r.Samples.size(), static_cast<size_t>(seconds * 10) + 1);
    for (size_t i = 0; i < r.Samples.size(); ++i) EXPECT_EQ(r.Samples[i].TMs, static_cast<int>(i) * 100);
    EXPECT_NEAR(r.Mbps, static_cast<double>(r.Bytes) * 8 / seconds / 1e6, r.Mbps * 0.1);
  }

  int port = 0;
  std::unique_ptr<testsupport::Process> node;
};

}  // namespace korvane::measure
