#pragma once
// Bounding a test request to the node's limits.

#include <cstdint>

#include "node/config.h"
#include "proto/frames.h"

namespace korvane::node {

inline constexpr uint32_t kDefaultPayloadSize = 65536;
inline constexpr uint32_t kMaxPayloadSize = 1 << 20;

struct Clamped {
  proto::Hello Hello;
  uint8_t Status = proto::kStatusAccepted;
};

// The request as the node will run it, and the Ack status it earns.
Clamped clamp(const proto::Hello& h, const Config& cfg);

}  // namespace korvane::node
