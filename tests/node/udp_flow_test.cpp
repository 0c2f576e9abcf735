#include "node/udp_flow.h"

#include <netinet/in.h>

#include <gtest/gtest.h>

#include "udp_peers.h"

namespace korvane::node {
namespace {

using namespace std::chrono_literals;

constexpr size_t kV4 = 28;  // IPv4 and UDP headers

TEST(UDPFlow, CountsDataAndAnswersTheFirstEndOnly) {
  udpFlow f;
  const auto t0 = FlowClock::time_point(100s);
  f.start = f.lastSeen = t0;
  for (uint64_t seq = 0; seq < 1000; ++seq) {
    EXPECT_FALSE(f.Record({proto::kKindData, seq == 500 ? 2000 : seq, 0}, 1200, kV4, t0 + 1ms));
  }
  EXPECT_FALSE(f.Record({proto::kKindSummary, 0, 0}, 56, kV4, t0 + 2ms));
  auto s = f.Record({proto::kKindEnd, 1000, 0}, 24, kV4, t0 + 1500ms);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->Summary.Bytes, 1200000u);
  EXPECT_EQ(s->Summary.Packets, 1000u);
  EXPECT_EQ(s->Summary.HighestSeq, 2000u);
  EXPECT_EQ(s->Summary.DurMs, 1500u);
  EXPECT_EQ(s->Copies, 3);
  EXPECT_FALSE(f.Record({proto::kKindEnd, 1000, 0}, 24, kV4, t0 + 1600ms)) << "a repeated end gets no answer";
  EXPECT_EQ(f.lastSeen, t0 + 1600ms);
}

TEST(SendBudget, WireBytesAndTheThreeHalvesRule) {
  EXPECT_EQ(wireOverhead(V4Peer(0x7f000001, 1)), 28u);
  EXPECT_EQ(wireOverhead(V6Peer(1, 0)), 48u);
  EXPECT_EQ(wireOverhead(V6Peer(1, 0, true)), 28u) << "an IPv4-mapped peer travels over IPv4";

  sendBudget b;
  b.Receive(100);
  EXPECT_TRUE(b.Spend(150)) << "exactly 3/2";
  EXPECT_FALSE(b.Spend(1));
  EXPECT_EQ(b.out, 150u) << "a refused send is not counted";
  b.Receive(2);
  EXPECT_TRUE(b.Spend(3));
  EXPECT_FALSE(b.Spend(1));
  b.proven = true;
  EXPECT_TRUE(b.Spend(1 << 30)) << "a proven address is not limited";
}

// How many copies of its summary an upload's first end datagram earns: the
// flow starts with its Hello received and its Ack sent; only data that came
// in pays for more than one copy, unless the address was proven.
TEST(SendBudget, SummaryCopiesOfAnUnprovenFlow) {
  struct Case {
    const char* name;
    size_t overhead;
    int data;  // 1200-byte data datagrams before the end
    bool proven;
    int copies;
  } cases[] = {
      {"spoofed Hello and end, IPv4", 28, 0, false, 1},
      {"spoofed Hello and end, IPv6", 48, 0, false, 1},
      {"one data datagram", 28, 1, false, 3},
      {"proven, no data", 28, 0, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    udpFlow f;
    f.budget = {proto::kHelloSize + c.overhead, proto::kAckSize + c.overhead, c.proven};
    for (int i = 0; i < c.data; ++i) f.Record({proto::kKindData, 0, 0}, 1200, c.overhead, {});
    const auto s = f.Record({proto::kKindEnd, 0, 0}, proto::kUDPHeaderSize, c.overhead, {});
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->Copies, c.copies);
    if (!c.proven) EXPECT_LE(2 * f.budget.out, 3 * f.budget.in);
  }
}

TEST(FlowTable, ReapsOnlyStaleFlows) {
  FlowTable table;
  const auto now = FlowClock::time_point(1000s);
  for (auto [port, age] : {std::pair{1, 0s}, {2, 120s}, {3, 121s}, {4, 500s}}) {
    auto f = std::make_shared<udpFlow>();
    f->lastSeen = now - age;
    ASSERT_TRUE(storeFlow(table, FlowKey::Of(V4Peer(0x7f000001, 4000), port), f));
  }
  EXPECT_EQ(reapStale(table, now), 2u);
  EXPECT_TRUE(table.contains(FlowKey::Of(V4Peer(0x7f000001, 4000), 1)));
  EXPECT_TRUE(table.contains(FlowKey::Of(V4Peer(0x7f000001, 4000), 2)));
}

TEST(FlowTable, KeysTellSendersAndPortsApartAndTheTableIsBounded) {
  FlowTable table;
  const auto a = FlowKey::Of(V4Peer(0x7f000001, 4000), 80);
  EXPECT_EQ(a, FlowKey::Of(V4Peer(0x7f000001, 4000), 80));
  EXPECT_NE(a, FlowKey::Of(V4Peer(0x7f000001, 4001), 80));
  EXPECT_NE(a, FlowKey::Of(V4Peer(0x7f000002, 4000), 80));
  EXPECT_NE(a, FlowKey::Of(V4Peer(0x7f000001, 4000), 0));
  EXPECT_EQ(FlowKeyText(V4Peer(0x7f000001, 4000), 80), "127.0.0.1:4000|80");

  for (uint32_t i = 0; i < kMaxFlows; ++i) {
    ASSERT_TRUE(storeFlow(table, FlowKey::Of(V4Peer(0x0a000000 + i, 1), 80), std::make_shared<udpFlow>()));
  }
  EXPECT_FALSE(storeFlow(table, FlowKey::Of(V4Peer(0x7f000001, 1), 80), std::make_shared<udpFlow>()));
  auto replacement = std::make_shared<udpFlow>();
  EXPECT_TRUE(storeFlow(table, FlowKey::Of(V4Peer(0x0a000000, 1), 80), replacement));
  EXPECT_EQ(table.at(FlowKey::Of(V4Peer(0x0a000000, 1), 80)), replacement);
}

}  // namespace
}  // namespace korvane::node
