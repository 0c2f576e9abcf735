/*
 * Settles a Hello in one pass: spot a repeat, take a sender place, store the flow, and give the
 * place back if storing fails.
 */
#include "node/flow_admit.h"

namespace korvane::node {

flowAdmission admitFlow(FlowTable& flows, groupSlots& liveSenders, const FlowKey& key, const proto::Hello& h,
                        const sendBudget& budget, int maxStreams, FlowClock::time_point now) {
  const bool download = h.Op == proto::kOpDownload;
  if (download) {
    const auto it = flows.find(key);
    if (it != flows.end() && it->second->op == proto::kOpDownload &&
        it->second->sending.load(std::memory_order_relaxed)) {
      return {};
    }
    if (!liveSenders.Take(h.TestID, maxStreams)) return {proto::kStatusBusy, nullptr};
  }
  auto flow = std::make_shared<udpFlow>();
  flow->lastSeen = flow->start = now;
  flow->op = h.Op;
  flow->budget = budget;
  if (!storeFlow(flows, key, flow)) {
    // Without this the group would lose a place to a sender that never starts.
    if (download) liveSenders.Release(h.TestID);
    return {proto::kStatusBusy, nullptr};
  }
  if (!download) return {};
  // Set before returning, so a repeated Hello already finds a running sender.
  flow->sending.store(true, std::memory_order_relaxed);
  return {proto::kStatusAccepted, std::move(flow)};
}

}  // namespace korvane::node
