#pragma once
// Capture mode's view of the port a redirected client really aimed at.

#include <netinet/in.h>

#include <cstdint>
#include <expected>
#include <span>

#include "base/error.h"

namespace korvane::node {

// Linux option numbers at protocol level IP (SOL_IP).
inline constexpr int kSoOriginalDst = 80;
inline constexpr int kIPOrigDstAddr = 20;  // IP_RECVORIGDSTADDR / IP_ORIGDSTADDR

// The original destination port of a redirected TCP connection's socket.
std::expected<uint16_t, base::Error> originalDstPort(int fd);

// The original destination from a received datagram's control messages (for
// a redirected datagram that is the rewritten one: see conntrack.h).
std::expected<sockaddr_in, base::Error> origDstFromOOB(std::span<const uint8_t> control);
// Its port.
std::expected<uint16_t, base::Error> origDstPortFromOOB(std::span<const uint8_t> control);

}  // namespace korvane::node
