#pragma once
// The port a redirected UDP client aimed at. A REDIRECT rule rewrites the
// datagram's destination before the socket sees it, so IP_ORIGDSTADDR shows
// the capture port; the connection tracking table still holds the original.

#include <netinet/in.h>

#include <cstdint>
#include <expected>

#include "base/error.h"

namespace korvane::node {

// Looks up the UDP conntrack entry whose reply goes from `local` (the node's
// address and capture port) to `client`, and returns its original destination
// port. Needs CAP_NET_ADMIN, as installing the redirect rules does.
std::expected<uint16_t, base::Error> conntrackOrigPort(const sockaddr_in& local, const sockaddr_in& client);

}  // namespace korvane::node
