#include "node/orig_dst.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "proto/frames.h"

namespace korvane::node {
namespace {

// Whether the socket's own address is IPv6 proper, not an IPv4 peer's
// connection on a dual-stack listener.
bool ipv6Connection(int fd) {
  sockaddr_storage local{};
  socklen_t len = sizeof(local);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.ss_family != AF_INET6)
    return false;
  return !IN6_IS_ADDR_V4MAPPED(&reinterpret_cast<const sockaddr_in6&>(local).sin6_addr);
}

}  // namespace

uint16_t PortOf(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  return 0;
}

std::expected<uint16_t, base::Error> originalDstPort(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof(addr);
  const bool v6 = ipv6Connection(fd);
  if (getsockopt(fd, v6 ? SOL_IPV6 : SOL_IP, v6 ? kIP6SoOriginalDst : kSoOriginalDst, &addr, &len) != 0) {
    return std::unexpected(base::Error(std::strerror(errno)));
  }
  // Both tables answer with a socket address of their family; the port sits
  // at the same offset in either.
  addr.ss_family = v6 ? AF_INET6 : AF_INET;
  const uint16_t port = PortOf(addr);
  if (port == 0)
    return std::unexpected(base::Error("node: SO_ORIGINAL_DST returned port 0 (no REDIRECT rule?)"));
  return port;
}

std::expected<uint16_t, base::Error> origDstPortFromOOB(std::span<const uint8_t> control) {
  auto dst = origDstFromOOB(control);
  if (!dst) return std::unexpected(dst.error());
  return PortOf(*dst);
}

std::expected<sockaddr_storage, base::Error> origDstFromOOB(std::span<const uint8_t> control) {
  // CMSG_NXTHDR needs a msghdr and aligned storage; copy the bytes into one.
  std::vector<cmsghdr> storage(control.size() / sizeof(cmsghdr) + 1);
  if (!control.empty()) std::memcpy(storage.data(), control.data(), control.size());
  msghdr msg{};
  msg.msg_control = storage.data();
  msg.msg_controllen = control.size();
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_len < CMSG_LEN(0) || c->cmsg_len > control.size()) {
      return std::unexpected(base::Error("node: malformed control message"));
    }
    const bool v4 = c->cmsg_level == SOL_IP && c->cmsg_type == kIPOrigDstAddr;
    const bool v6 = c->cmsg_level == SOL_IPV6 && c->cmsg_type == kIPv6OrigDstAddr;
    if (!v4 && !v6) continue;
    const size_t dataLen = c->cmsg_len - CMSG_LEN(0);
    // The port is what is read: the family and port fields come first in both.
    if (dataLen < 4) return std::unexpected(proto::ErrShort());
    sockaddr_storage dst{};
    std::memcpy(&dst, CMSG_DATA(c), std::min(dataLen, v4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)));
    dst.ss_family = v4 ? AF_INET : AF_INET6;
    return dst;
  }
  return std::unexpected(base::Error("node: no IP_ORIGDSTADDR control message (missing REDIRECT rule?)"));
}

}  // namespace korvane::node
