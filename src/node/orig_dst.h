#pragma once
// Capture mode's view of the port a redirected client really aimed at.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <expected>
#include <span>

#include "base/error.h"

namespace korvane::node {

// Linux option numbers: SO_ORIGINAL_DST at SOL_IP, IP6T_SO_ORIGINAL_DST at
// SOL_IPV6, and the received-datagram options of each family.
inline constexpr int kSoOriginalDst = 80;
inline constexpr int kIP6SoOriginalDst = 80;
inline constexpr int kIPOrigDstAddr = 20;    // IP_RECVORIGDSTADDR / IP_ORIGDSTADDR
inline constexpr int kIPv6OrigDstAddr = 74;  // IPV6_RECVORIGDSTADDR / IPV6_ORIGDSTADDR

// The original destination port of a redirected TCP connection's socket: an
// IPv6 connection asks the IPv6 table, an IPv4 one (IPv4-mapped on a
// dual-stack listener included) the IPv4 table.
std::expected<uint16_t, base::Error> originalDstPort(int fd);

// The original destination from a received datagram's control messages,
// IP_ORIGDSTADDR or IPV6_ORIGDSTADDR, whichever comes first (for a
// redirected datagram that is the rewritten one: see conntrack.h).
std::expected<sockaddr_storage, base::Error> origDstFromOOB(std::span<const uint8_t> control);
// Its port.
std::expected<uint16_t, base::Error> origDstPortFromOOB(std::span<const uint8_t> control);

// The port of an IPv4 or IPv6 socket address (0 for another family).
uint16_t PortOf(const sockaddr_storage& addr);

}  // namespace korvane::node
