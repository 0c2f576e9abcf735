/*
 * Checks how a UDP hello is admitted, given two pieces of state: the table of flows and the sender
 * places held per test ID. Both are plain local objects passed into each call, so the tests can
 * see what an answer left behind in either. Time is a fixed argument and no socket or sender is
 * started.
 */
#include "node/flow_admit.h"

#include <gtest/gtest.h>

#include "udp_peers.h"

namespace korvane::node {
namespace {

using namespace std::chrono_literals;

// The test ID doubles as the group under which sender places are counted, as the Held(7) and
// Held(9) checks show.
proto::Hello helloOf(uint8_t op, uint64_t testID) {
  proto::Hello h;
  h.Op = op;
  h.TestID = testID;
  h.DurMs = 1000;
  return h;
}

// The last argument is the same for every key, so two keys differ by peer address or port.
FlowKey keyOf(uint32_t addr, uint16_t port = 1) { return FlowKey::Of(V4Peer(addr, port), 80); }

constexpr int kStreams = 2;
const auto kNow = FlowClock::time_point(50s);

TEST(FlowAdmission, DownloadsGetOneSenderEachWithinTheGroupsCap) {
  FlowTable flows;
  groupSlots senders;
  const auto first = admitFlow(flows, senders, keyOf(1), helloOf(proto::kOpDownload, 7), {}, kStreams, kNow);
  ASSERT_EQ(first.Status, proto::kStatusAccepted);
  ASSERT_TRUE(first.Sender);
  EXPECT_EQ(first.Sender->start, kNow);
  // The same key again while it sends: accepted, no second sender.
  const auto again = admitFlow(flows, senders, keyOf(1), helloOf(proto::kOpDownload, 7), {}, kStreams, kNow);
  EXPECT_EQ(again.Status, proto::kStatusAccepted);
  EXPECT_FALSE(again.Sender);
  // This takes the group's second and last place; it could not succeed if the repeated hello above
  // had used one.
  EXPECT_TRUE(admitFlow(flows, senders, keyOf(2), helloOf(proto::kOpDownload, 7), {}, kStreams, kNow).Sender);
  const auto third = admitFlow(flows, senders, keyOf(3), helloOf(proto::kOpDownload, 7), {}, kStreams, kNow);
  EXPECT_EQ(third.Status, proto::kStatusBusy);
  // A refused download leaves no entry in the table.
  EXPECT_FALSE(flows.contains(keyOf(3)));
  EXPECT_EQ(senders.Held(7), kStreams);
  // An upload is recorded but has no sender.
  const auto up = admitFlow(flows, senders, keyOf(4), helloOf(proto::kOpUpload, 7), {}, kStreams, kNow);
  EXPECT_EQ(up.Status, proto::kStatusAccepted);
  EXPECT_FALSE(up.Sender);
  EXPECT_TRUE(flows.contains(keyOf(4)));
}

TEST(FlowAdmission, AFullTableAnswersBusyAndGivesTheSendersPlaceBack) {
  for (const uint8_t op : {proto::kOpDownload, proto::kOpUpload}) {
    SCOPED_TRACE(int(op));
    FlowTable flows;
    groupSlots senders;
    // Fills the table to its limit with consecutive addresses. The senders stay empty, so the busy
    // answer below comes from the table and not from the group's cap.
    for (uint32_t i = 0; i < kMaxFlows; ++i) flows.emplace(keyOf(0x0a000000 + i), std::make_shared<udpFlow>());
    const auto full = admitFlow(flows, senders, keyOf(0x7f000001), helloOf(op, 9), {}, kStreams, kNow);
    EXPECT_EQ(full.Status, proto::kStatusBusy);
    EXPECT_FALSE(full.Sender);
    EXPECT_FALSE(flows.contains(keyOf(0x7f000001)));
    EXPECT_EQ(senders.Held(9), 0) << "no place held for a sender that never runs";
    // A key already in the table is replaced even when it is full.
    const auto replaced = admitFlow(flows, senders, keyOf(0x0a000000), helloOf(op, 9), {}, kStreams, kNow);
    EXPECT_EQ(replaced.Status, proto::kStatusAccepted);
    // Replacing swaps the entry under an existing key, so the table does not grow past its limit.
    EXPECT_EQ(flows.size(), kMaxFlows);
  }
}

}  // namespace
}  // namespace korvane::node
