/*
 * Drives the per-sender UDP accounting with hand-made time points, so durations and expiry are
 * checked without sleeping. A flow takes in parsed headers with their sizes and yields a summary
 * at its end; the table holds flows by sender and destination port, drops stale ones and limits
 * how many are kept.
 */
#include "node/udp_flow.h"

#include <netinet/in.h>

#include <gtest/gtest.h>

namespace korvane::node {
namespace {

using namespace std::chrono_literals;

// `host` and `port` are in host byte order and converted here, so 0x7f000001 reads as 127.0.0.1.
UDPPeer v4Peer(uint32_t host, uint16_t port) {
  UDPPeer p;
  auto& a = reinterpret_cast<sockaddr_in&>(p.Addr);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(host);
  a.sin_port = htons(port);
  p.Len = sizeof(sockaddr_in);
  return p;
}

TEST(UDPFlow, CountsDataAndAnswersTheFirstEndOnly) {
  udpFlow f;
  const auto t0 = FlowClock::time_point(100s);
  f.start = f.lastSeen = t0;
  for (uint64_t seq = 0; seq < 1000; ++seq) {
    // Packet 500 carries sequence 2000, so the highest sequence and the packet count must come out
    // different: 2000 against 1000. The bytes are 1000 * 1200 = 1200000.
    EXPECT_FALSE(f.Record({proto::kKindData, seq == 500 ? 2000 : seq, 0}, 1200, t0 + 1ms));
  }
  // Neither the 56 bytes here nor the 24 of the end packet may show up in the totals.
  EXPECT_FALSE(f.Record({proto::kKindSummary, 0, 0}, 56, t0 + 2ms));
  auto s = f.Record({proto::kKindEnd, 1000, 0}, 24, t0 + 1500ms);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->Bytes, 1200000u);
  EXPECT_EQ(s->Packets, 1000u);
  EXPECT_EQ(s->HighestSeq, 2000u);
  EXPECT_EQ(s->DurMs, 1500u);
  EXPECT_FALSE(f.Record({proto::kKindEnd, 1000, 0}, 24, t0 + 1600ms)) << "a repeated end gets no answer";
  // A repeated end is not answered but still refreshes the flow's age.
  EXPECT_EQ(f.lastSeen, t0 + 1600ms);
}

TEST(FlowTable, ReapsOnlyStaleFlows) {
  FlowTable table;
  const auto now = FlowClock::time_point(1000s);
  // The limit is exclusive: a flow idle for exactly 120 s stays, one idle for 121 s goes.
  for (auto [port, age] : {std::pair{1, 0s}, {2, 120s}, {3, 121s}, {4, 500s}}) {
    auto f = std::make_shared<udpFlow>();
    f->lastSeen = now - age;
    ASSERT_TRUE(storeFlow(table, FlowKey::Of(v4Peer(0x7f000001, 4000), port), f));
  }
  EXPECT_EQ(reapStale(table, now), 2u);
  EXPECT_TRUE(table.contains(FlowKey::Of(v4Peer(0x7f000001, 4000), 1)));
  EXPECT_TRUE(table.contains(FlowKey::Of(v4Peer(0x7f000001, 4000), 2)));
}

TEST(FlowTable, KeysTellSendersAndPortsApartAndTheTableIsBounded) {
  FlowTable table;
  const auto a = FlowKey::Of(v4Peer(0x7f000001, 4000), 80);
  EXPECT_EQ(a, FlowKey::Of(v4Peer(0x7f000001, 4000), 80));
  EXPECT_NE(a, FlowKey::Of(v4Peer(0x7f000001, 4001), 80));
  EXPECT_NE(a, FlowKey::Of(v4Peer(0x7f000002, 4000), 80));
  EXPECT_NE(a, FlowKey::Of(v4Peer(0x7f000001, 4000), 0));
  EXPECT_EQ(FlowKeyText(v4Peer(0x7f000001, 4000), 80), "127.0.0.1:4000|80");

  for (uint32_t i = 0; i < kMaxFlows; ++i) {
    ASSERT_TRUE(storeFlow(table, FlowKey::Of(v4Peer(0x0a000000 + i, 1), 80), std::make_shared<udpFlow>()));
  }
  EXPECT_FALSE(storeFlow(table, FlowKey::Of(v4Peer(0x7f000001, 1), 80), std::make_shared<udpFlow>()));
  auto replacement = std::make_shared<udpFlow>();
  // Replacing a stored key adds no entry, so it works even when the table is full.
  EXPECT_TRUE(storeFlow(table, FlowKey::Of(v4Peer(0x0a000000, 1), 80), replacement));
  EXPECT_EQ(table.at(FlowKey::Of(v4Peer(0x0a000000, 1), 80)), replacement);
}

}  // namespace
}  // namespace korvane::node
