/*
 * Recovers the destination a client aimed at before the redirect, from two kernel sources: a
 * socket option for a TCP connection, and the control messages delivered with a UDP datagram.
 * Failures come back as error values, and ports are returned in host byte order.
 */
#include "node/orig_dst.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "proto/frames.h"

namespace korvane::node {

std::expected<uint16_t, base::Error> originalDstPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  if (getsockopt(fd, SOL_IP, kSoOriginalDst, &addr, &len) != 0) {
    return std::unexpected(base::Error(std::strerror(errno)));
  }
  const uint16_t port = ntohs(addr.sin_port);
  if (port == 0)
    return std::unexpected(base::Error("node: SO_ORIGINAL_DST returned port 0 (no REDIRECT rule?)"));
  return port;
}

std::expected<uint16_t, base::Error> origDstPortFromOOB(std::span<const uint8_t> control) {
  auto dst = origDstFromOOB(control);
  if (!dst) return std::unexpected(dst.error());
  return ntohs(dst->sin_port);
}

// The sockaddr_in returned keeps its fields in network byte order; origDstPortFromOOB does the
// conversion.
std::expected<sockaddr_in, base::Error> origDstFromOOB(std::span<const uint8_t> control) {
  // CMSG_NXTHDR needs a msghdr and aligned storage; copy the bytes into one.
  std::vector<cmsghdr> storage(control.size() / sizeof(cmsghdr) + 1);
  // The extra element rounds the storage up, so 24 bytes with a 16-byte header get two elements.
  if (!control.empty()) std::memcpy(storage.data(), control.data(), control.size());
  msghdr msg{};
  msg.msg_control = storage.data();
  msg.msg_controllen = control.size();
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    // A length below the bare header would make the subtraction for dataLen wrap around.
    if (c->cmsg_len < CMSG_LEN(0) || c->cmsg_len > control.size()) {
      return std::unexpected(base::Error("node: malformed control message"));
    }
    if (c->cmsg_level != SOL_IP || c->cmsg_type != kIPOrigDstAddr) continue;
    const size_t dataLen = c->cmsg_len - CMSG_LEN(0);
    // Four bytes hold the family and the port; a shorter address leaves the remaining fields zero.
    if (dataLen < 4) return std::unexpected(proto::ErrShort());
    sockaddr_in dst{};
    std::memcpy(&dst, CMSG_DATA(c), std::min(dataLen, sizeof(dst)));
    return dst;
  }
  return std::unexpected(base::Error("node: no IP_ORIGDSTADDR control message (missing REDIRECT rule?)"));
}

}  // namespace korvane::node
