/*
 * Rejects an unknown operation or a zero duration with the request untouched, and otherwise brings
 * its values within the node's limits, even when the answer is busy.
 */
#include "node/clamp.h"

namespace korvane::node {

Clamped clamp(const proto::Hello& in, const Config& cfg) {
  if (in.Op == 0 || in.Op > proto::kOpUpload) return {in, proto::kStatusUnknownOp};
  if (in.DurMs == 0) return {in, proto::kStatusNoDuration};
  proto::Hello h = in;
  if (h.DurMs > cfg.MaxDurMs) h.DurMs = cfg.MaxDurMs;
  // A request of 0 counts as above the cap: with a cap of 50000, both 0 and 80000 become 50000.
  if (cfg.MaxRateKbps != 0 && (h.RateKbps == 0 || h.RateKbps > cfg.MaxRateKbps)) h.RateKbps = cfg.MaxRateKbps;
  if (h.PayloadSize < 64) h.PayloadSize = kDefaultPayloadSize;
  if (h.Op != proto::kOpPing && h.PayloadSize > kMaxPayloadSize) h.PayloadSize = kMaxPayloadSize;
  const bool tooMany = static_cast<int64_t>(h.StreamIdx) >= cfg.MaxStreams;
  return {h, tooMany ? proto::kStatusBusy : proto::kStatusAccepted};
}

}  // namespace korvane::node
