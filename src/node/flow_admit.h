#pragma once
// Admission of a UDP test's flow once its Hello is accepted: the one sender
// of a running download, the group's cap on live senders and the bounded
// flow table decide together whether the Ack says accepted or busy.

#include <cstdint>
#include <memory>

#include "node/group_slots.h"
#include "node/udp_flow.h"
#include "proto/frames.h"

namespace korvane::node {

struct flowAdmission {
  uint8_t Status = proto::kStatusAccepted;
  // The new download's flow, for its sender to run; null otherwise.
  std::shared_ptr<udpFlow> Sender;
};

// Records the flow of Hello `h` under `key`. A repeated Hello of a running
// download is accepted again without a second sender. Busy when the group
// already has `maxStreams` live senders or the table holds no more keys (a
// full table must not answer accepted for a flow it never keeps).
flowAdmission admitFlow(FlowTable& flows, groupSlots& liveSenders, const FlowKey& key, const proto::Hello& h,
                        const sendBudget& budget, int maxStreams, FlowClock::time_point now);

}  // namespace korvane::node
