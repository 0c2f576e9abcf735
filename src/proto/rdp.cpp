#include "proto/rdp.h"

namespace korvane::proto {
namespace {

constexpr uint8_t kX224ConnectRequest = 0xE0;
constexpr uint8_t kX224ConnectConfirm = 0xD0;
constexpr uint8_t kNegRequest = 0x01;
constexpr uint8_t kNegResponse = 0x02;
constexpr uint32_t kProtocolTLS = 0x00000001;

// TPKT header (version 3, length 19), X.224 connection TPDU with zero
// references and class, and an 8-byte RDP negotiation request or response.
std::array<uint8_t, kRDPFrameSize> tpktX224(uint8_t x224Code, uint8_t negType, uint32_t protocol) {
  std::array<uint8_t, kRDPFrameSize> out{};
  out[0] = 0x03;
  out[3] = kRDPFrameSize;
  out[4] = kRDPFrameSize - 5;  // length indicator: the X.224 bytes after itself
  out[5] = x224Code;
  out[11] = negType;
  out[13] = 0x08;  // negotiation length, little-endian
  for (int i = 0; i < 4; ++i) out[15 + i] = static_cast<uint8_t>(protocol >> (8 * i));
  return out;
}

}  // namespace

std::array<uint8_t, kRDPFrameSize> RDPConnectRequest() {
  return tpktX224(kX224ConnectRequest, kNegRequest, kProtocolTLS);
}

std::array<uint8_t, kRDPFrameSize> RDPConnectConfirm() {
  return tpktX224(kX224ConnectConfirm, kNegResponse, kProtocolTLS);
}

bool IsRDPConnectRequest(std::span<const uint8_t> bytes) {
  return bytes.size() >= 6 && bytes[0] == 0x03 && bytes[1] == 0x00 && bytes[5] == kX224ConnectRequest;
}

}  // namespace korvane::proto
