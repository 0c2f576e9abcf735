#pragma once
// Opening the node's listening sockets.

#include <expected>
#include <memory>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/error.h"

namespace korvane::node {

// A TCP listener on bind:port; an empty bind listens on every address of
// both families. Errors read "listen tcp <addr>: <reason>".
std::expected<std::shared_ptr<boost::asio::ip::tcp::acceptor>, base::Error> listenTCP(
    const boost::asio::any_io_executor& ex, std::string_view bind, int port);

// A UDP socket on bind:port: `family` 0 takes both families, 4 or 6 only that
// one ("udp4", "udp6"; a bind address of the other family is refused);
// `origDst` asks for each datagram's original destination (capture mode)
// before binding.
std::expected<std::shared_ptr<boost::asio::ip::udp::socket>, base::Error> listenUDP(
    const boost::asio::any_io_executor& ex, std::string_view bind, int port, int family, bool origDst);

}  // namespace korvane::node
