#pragma once
// The socket address ping, trace and the MTU probe send to: the one address
// the client's resolver picks for a host (measure::PickAddress), of either
// family.

#include <netinet/in.h>
#include <sys/socket.h>

#include <expected>
#include <string>

#include "base/error.h"

namespace korvane::path {

struct IPTarget {
  sockaddr_storage Addr{};
  socklen_t Len = 0;
  int Family = 0;    // 4 or 6; an IPv4-mapped address counts as IPv4
  std::string Text;  // the address as people write it
};

// `host` (a name or a literal) at `port`; lookup failures come back as they are.
std::expected<IPTarget, base::Error> ResolveTarget(const std::string& host, int port = 0);

}  // namespace korvane::path
