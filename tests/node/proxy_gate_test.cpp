/*
 * Checks the limit on simultaneous passthrough connections and how often refusals are reported. A
 * place is held by a Slot object and given back when it is destroyed.
 */
#include "node/proxy_gate.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane::node {
namespace {

using namespace std::chrono_literals;

TEST(ProxyGate, AdmitsUpToTheLimitAndFreesPlacesOnExit) {
  proxyGate gate(3);
  std::vector<proxyGate::Slot> held;
  for (int i = 0; i < 3; ++i) {
    auto slot = gate.Enter();
    ASSERT_TRUE(slot) << i;
    held.push_back(std::move(*slot));
  }
  EXPECT_FALSE(gate.Enter());
  EXPECT_EQ(gate.Open(), 3);
  // Destroys one slot, which frees its place.
  held.pop_back();
  EXPECT_EQ(gate.Open(), 2);
  EXPECT_TRUE(gate.Enter()) << "a freed place is taken again";
  EXPECT_EQ(gate.Open(), 2) << "the slot of the last Enter was dropped at once";
}

TEST(ProxyGate, RefusalsAreReportedAtMostOncePerInterval) {
  proxyGate gate(256);
  // The caller passes in the time, so no waiting is needed. Refusals in silent calls add up: those
  // at 1, 9999 and 10000 ms give the 3 reported at 10000.
  const proxyGate::Clock::time_point t0{};
  struct Case {
    std::chrono::milliseconds at;
    const char* line;  // empty: nothing to log
  } cases[] = {
      {0ms, "iperf3 passthrough: limit of 256 connections reached, 1 refused"},
      {1ms, ""},
      {9999ms, ""},
      {10000ms, "iperf3 passthrough: limit of 256 connections reached, 3 refused"},
      {15000ms, ""},
      {60000ms, "iperf3 passthrough: limit of 256 connections reached, 2 refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at.count());
    EXPECT_EQ(gate.RefusalReport(t0 + c.at), c.line);
  }
}

}  // namespace
}  // namespace korvane::node
