#pragma once
// Opening a TCP listener on an address as an operator writes it.

#include <expected>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "base/error.h"

namespace korvane::base {

// Binds and listens `acceptor` on "host:port" ("[v6]:port"; ":8080" for every
// address of both families; port 0 picks a free one). Errors read
// "listen tcp <addr>: <reason>".
std::expected<void, Error> ListenTCP(boost::asio::ip::tcp::acceptor& acceptor, const std::string& addr);

}  // namespace korvane::base
