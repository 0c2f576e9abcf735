#pragma once
// Datagram senders as the kernel reports them, for the node's UDP tests.

#include <netinet/in.h>

#include <cstdint>

#include "node/udp_flow.h"

namespace korvane::node {

inline UDPPeer V4Peer(uint32_t host, uint16_t port) {
  UDPPeer p;
  auto& a = reinterpret_cast<sockaddr_in&>(p.Addr);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(host);
  a.sin_port = htons(port);
  p.Len = sizeof(sockaddr_in);
  return p;
}

// 2001:db8::`last`, or ::ffff:0.0.0.`last` when `v4Mapped`.
inline UDPPeer V6Peer(uint8_t last, uint16_t port, bool v4Mapped = false) {
  UDPPeer p;
  auto& a = reinterpret_cast<sockaddr_in6&>(p.Addr);
  a.sin6_family = AF_INET6;
  if (v4Mapped) {
    a.sin6_addr.s6_addr[10] = a.sin6_addr.s6_addr[11] = 0xff;
  } else {
    a.sin6_addr.s6_addr[0] = 0x20;
    a.sin6_addr.s6_addr[1] = 0x01;
    a.sin6_addr.s6_addr[2] = 0x0d;
    a.sin6_addr.s6_addr[3] = 0xb8;
  }
  a.sin6_addr.s6_addr[15] = last;
  a.sin6_port = htons(port);
  p.Len = sizeof(sockaddr_in6);
  return p;
}

}  // namespace korvane::node
