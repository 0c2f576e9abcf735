#pragma once
// The port a redirected UDP client aimed at. A REDIRECT rule rewrites the
// datagram's destination before the socket sees it, so IP_ORIGDSTADDR shows
// the capture port; the connection tracking table still holds the original.

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"

namespace korvane::node {

// The query found no entry: conntrack works, there is just no redirect.
const base::Error& ErrNoConntrackEntry();

// How long a query may wait for the kernel's answer.
inline constexpr auto kConntrackWait = std::chrono::milliseconds(200);

// The netlink request for the UDP conntrack entry whose reply goes from
// `local` (the node's address and capture port) to `client`, both IPv4 or
// both IPv6 (anything else: an empty request).
std::vector<uint8_t> conntrackRequest(const sockaddr_storage& local, const sockaddr_storage& client);
// The original destination port in the kernel's answer to that request.
std::expected<uint16_t, base::Error> parseConntrackReply(std::span<const uint8_t> reply);

// Asks the kernel without blocking the caller's thread, for at most
// kConntrackWait. Needs CAP_NET_ADMIN, as installing the redirect rules does.
boost::asio::awaitable<std::expected<uint16_t, base::Error>> ConntrackOrigPort(sockaddr_storage local,
                                                                               sockaddr_storage client);

// The lookup capture mode uses; tests put a stand-in in its place.
using OrigPortLookup = std::function<boost::asio::awaitable<std::expected<uint16_t, base::Error>>(
    sockaddr_storage, sockaddr_storage)>;

}  // namespace korvane::node
