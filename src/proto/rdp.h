#pragma once
// The two fixed RDP connection-preamble frames (TPKT + X.224 + RDP negotiation),
// 19 bytes each, that wrap a native test behind an RDP look-alike start.

#include <array>
#include <cstdint>
#include <span>

namespace korvane::proto {

inline constexpr size_t kRDPFrameSize = 19;

std::array<uint8_t, kRDPFrameSize> RDPConnectRequest();
std::array<uint8_t, kRDPFrameSize> RDPConnectConfirm();
bool IsRDPConnectRequest(std::span<const uint8_t> bytes);

}  // namespace korvane::proto
