// A token bucket on the node's whole access link, not on one port: the port
// measured first spends the bucket's burst and then runs at the link's rate,
// which the next port has from its start. That is the whole path, not port
// shaping.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lab/client_lab_fixture.h"

namespace korvane::testsupport {
namespace {

// The samples of a test as one line, for reading a run back.
std::string seriesOf(const Json& test) {
  std::string out;
  for (const auto& s : test["samples"]) out += (out.empty() ? "" : " ") + s["mbps"].dump();
  return out;
}

TEST_F(ClientLab, LinkWideBucketIsTheWholePath) {
  const std::string dev = nodeDev();
  // Everything the node sends shares one class: a 4 MB bucket refilled at
  // 10 Mbit/s. One segment per packet keeps the 100 ms samples even.
  ASSERT_EQ(nodeNs->Run("ip link set dev " + dev + " gso_max_segs 1"), 0);
  ASSERT_EQ(nodeNs->Run("tc qdisc add dev " + dev + " root handle 1: htb default 10 && tc class add dev " +
                        dev + " parent 1: classid 1:10 htb rate 10mbit ceil 10mbit burst 4mb cburst 4mb"),
            0);
  // A busy machine can stall the sender; the bucket then refills and the
  // catch-up shows as a spike that makes the steady part too noisy to judge.
  // Such a run may end inconclusive, but never in port shaping: up to three
  // runs (each on a fresh node) for one clean enough to judge.
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    if (run > 0) startNode();
    const LabRun r =
        client({"port", std::to_string(kA) + ";" + std::to_string(kB), "--rate-mbps", "60", "--dur", "8s"});
    ASSERT_TRUE(r.report.is_object()) << r.out;
    const Json* a = testOf(r, kA);
    const Json* b = testOf(r, kB);
    ASSERT_TRUE(a && b) << r.out;
    std::printf("lab link bucket: A %.2f Mbps: %s\n", (*a)["mbps"].get<double>(), seriesOf(*a).c_str());
    std::printf("lab link bucket: B %.2f Mbps: %s\n", (*b)["mbps"].get<double>(), seriesOf(*b).c_str());
    const Json& v = r.report["verdict"];
    const std::string title = v["title"];
    std::printf("lab link bucket: %s\n", title.c_str());
    EXPECT_EQ(title.find("被单独限速"), std::string::npos) << v.dump(2);
    EXPECT_NE(v["kind"], "port_shaping") << v.dump(2);
    EXPECT_NEAR((*b)["mbps"].get<double>(), 10, 1.5);
    if (v["kind"] != "degraded") continue;
    // A, measured first, shows the burst and the drop to the link's rate,
    // which is the link's doing: no port is singled out.
    ASSERT_TRUE(v.contains("shape")) << v.dump(2);
    EXPECT_TRUE(v["shape"]["shaped"]);
    EXPECT_NEAR(v["shape"]["steady_mbps"].get<double>(), 10, 1.5);
    EXPECT_NE(title.find("TCP/" + std::to_string(kA) + " 掉档后和其他端口一样慢"), std::string::npos)
        << title;
    EXPECT_EQ(r.code, 1) << r.out;
    return;
  }
  ADD_FAILURE() << "no run clean enough to judge in three";
}

}  // namespace
}  // namespace korvane::testsupport
