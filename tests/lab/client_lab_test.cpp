// The client across a real link: korvaned in one namespace, korvane in
// another, joined by a veth pair, with tc shaping and nftables doing what a
// path's middleboxes do.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lab/client_lab_fixture.h"

namespace korvane::testsupport {
namespace {

// The coefficient of variation of a test's 100 ms samples from 1 s on,
// without the last one (it may cover a partial bucket); 1 when too few.
double steadyVariation(const Json& test) {
  std::vector<double> xs;
  for (const auto& s : test["samples"]) {
    if (s["t_ms"].get<int>() >= 1000) xs.push_back(s["mbps"].get<double>());
  }
  if (xs.size() < 4) return 1;
  xs.pop_back();
  double mean = 0;
  for (double x : xs) mean += x;
  mean /= static_cast<double>(xs.size());
  double sq = 0;
  for (double x : xs) sq += (x - mean) * (x - mean);
  return mean > 0 ? std::sqrt(sq / static_cast<double>(xs.size() - 1)) / mean : 1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

TEST_F(ClientLab, ShapedPortIsNamedWithItsSteadyRateAndKnee) {
  // Port B's downloads (the node's egress from source port B) get a 20 MB
  // bucket refilled at 20 Mbit/s; everything else goes unshaped. The test
  // runs at 100 Mbit/s: a 5:1 drop, clear enough to be told with confidence.
  const std::string dev = nodeDev();
  // One segment per packet, as on a real wire: 64 KB offload packets would
  // leave the 20 Mbit/s class in lumps that blur its 100 ms samples.
  ASSERT_EQ(nodeNs->Run("ip link set dev " + dev + " gso_max_segs 1"), 0);
  ASSERT_EQ(nodeNs->Run("tc qdisc add dev " + dev +
                        " root handle 1: htb default 10 && "
                        "tc class add dev " +
                        dev +
                        " parent 1: classid 1:10 htb rate 10gbit && "
                        "tc class add dev " +
                        dev +
                        " parent 1: classid 1:20 htb rate 20mbit ceil 20mbit "
                        "burst 20mb cburst 20mb && "
                        "tc filter add dev " +
                        dev + " parent 1: protocol ip u32 match ip sport " + std::to_string(kB) +
                        " 0xffff flowid 1:20"),
            0);
  const LabRun r =
      client({"port", std::to_string(kA) + ";" + std::to_string(kB), "--rate-mbps", "100", "--dur", "8s"});
  ASSERT_TRUE(r.report.is_object()) << r.out;
  EXPECT_EQ(r.code, 1) << r.out;
  const Json& v = r.report["verdict"];
  EXPECT_EQ(v["kind"], "port_shaping") << r.out;
  EXPECT_NE(v["title"].get<std::string>().find("TCP/" + std::to_string(kB) + " 被单独限速"),
            std::string::npos);
  const Json& shape = v["shape"];
  const double steady = shape["steady_mbps"], burst = shape["burst_mbps"];
  const int knee = shape["knee_ms"];
  std::printf(
      "lab shaping: burst %.2f Mbps, steady %.2f Mbps, knee %d ms, bucket %lld bytes, confidence %s\n", burst,
      steady, knee, static_cast<long long>(shape["bucket_bytes"]), shape["confidence"].dump().c_str());
  EXPECT_TRUE(shape["shaped"]);
  EXPECT_EQ(shape["confidence"], "high") << shape["reason"];
  EXPECT_NEAR(steady, 20, 3);
  EXPECT_GT(burst, 90);
  EXPECT_GT(knee, 300);
  EXPECT_LT(knee, 3000);
  // Port A ran free, and its own verdict line says so.
  const Json* a = testOf(r, kA);
  ASSERT_NE(a, nullptr);
  EXPECT_GT((*a)["mbps"].get<double>(), 90);
  // Port verdicts carry only the port, so each evidence line starts with the bare number.
  const std::string okLine = std::to_string(kA) + "：TCP/" + std::to_string(kA) + " 正常";
  bool found = false;
  for (const auto& e : v["evidence"]) found = found || e.get<std::string>().rfind(okLine, 0) == 0;
  EXPECT_TRUE(found) << v.dump(2);
}

// Also the evenness of paced samples: on a clean path each 100 ms bucket gets
// its share of the rate, not lumps of whole writes. A busy machine can stall
// one run, so the median over the runs is held to it.
TEST_F(ClientLab, UnshapedPathRaisesNoFalseAlarm) {
  constexpr int kRuns = 3;
  std::vector<double> variations;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    if (run > 0) startNode();  // a fresh node: no lease grace between runs
    // One stream at 50 Mbit/s: where whole writes would show most, as a
    // saw-tooth of 100 ms samples.
    const LabRun r = client({"port", std::to_string(kA) + ";" + std::to_string(kB), "--rate-mbps", "50",
                             "--streams", "1", "--dur", "4s"});
    ASSERT_TRUE(r.report.is_object()) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.report["verdict"]["kind"], "ok") << r.out;
    const Json* a = testOf(r, kA);
    const Json* b = testOf(r, kB);
    ASSERT_TRUE(a && b);
    const double va = steadyVariation(*a), vb = steadyVariation(*b);
    std::printf("lab unshaped run %d: A %.1f Mbps (cv %.3f), B %.1f Mbps (cv %.3f)\n", run,
                (*a)["mbps"].get<double>(), va, (*b)["mbps"].get<double>(), vb);
    for (const Json* t : {a, b}) {
      if (steadyVariation(*t) < 0.1) continue;
      std::string series;
      for (const auto& s : (*t)["samples"]) series += " " + s["mbps"].dump();
      std::printf("lab unshaped run %d: uneven samples of %d:%s\n", run, (*t)["port"].get<int>(), series.c_str());
    }
    variations.push_back(va);
    variations.push_back(vb);
  }
  EXPECT_LT(median(variations), 0.1);
}

TEST_F(ClientLab, ProbeTellsDropResetAndUnreachableApart) {
  ASSERT_EQ(nodeNs->Run("nft add table inet lab && "
                        "nft add chain inet lab input '{ type filter hook input priority 0; }' && "
                        "nft add rule inet lab input tcp dport " +
                        std::to_string(kC) +
                        " drop && "
                        "nft add rule inet lab input tcp dport " +
                        std::to_string(kD) +
                        " reject with tcp reset && "
                        "nft add rule inet lab input tcp dport " +
                        std::to_string(kE) + " reject with icmp type admin-prohibited"),
            0);
  const LabRun r = client({"probe", std::to_string(kA) + "," + std::to_string(kC) + "," + std::to_string(kD) +
                                        "," + std::to_string(kE)});
  ASSERT_TRUE(r.report.is_object()) << r.out;
  EXPECT_EQ(r.code, 2) << r.out;
  const std::pair<int, const char*> want[] = {
      {kA, "ok"}, {kC, "timeout"}, {kD, "refused"}, {kE, "unreachable"}};
  for (const auto& [port, reach] : want) {
    SCOPED_TRACE(port);
    const Json* t = testOf(r, port);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ((*t)["reach"], reach);
  }
}

TEST_F(ClientLab, UDPLossIsMeasured) {
  // 5 % of what reaches the client from port A is dropped at random on the way
  // in (a drop in the node's own output chain would fail its sends instead).
  ASSERT_EQ(clientNs->Run("nft add table inet lab && "
                          "nft add chain inet lab input '{ type filter hook input priority 0; }' && "
                          "nft add rule inet lab input udp sport " +
                          std::to_string(kA) + " numgen random mod 100 \\< 5 drop"),
            0);
  const LabRun r =
      client({"port", std::to_string(kA), "--udp", "--streams", "1", "--rate-mbps", "20", "--dur", "5s"});
  ASSERT_TRUE(r.report.is_object()) << r.out;
  const Json* t = testOf(r, kA);
  ASSERT_NE(t, nullptr);
  // The record says why when the test did not run (its error and reach).
  EXPECT_EQ((*t)["reach"], "ok") << t->dump();
  const double loss = (*t).value("loss_pct", 0.0);
  std::printf("lab udp: %.2f Mbps, loss %.2f %%\n", (*t)["mbps"].get<double>(), loss);
  EXPECT_NEAR(loss, 5, 1.5) << r.out;
  EXPECT_NE(r.out.find("丢包 "), std::string::npos);
}

}  // namespace
}  // namespace korvane::testsupport
