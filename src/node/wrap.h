#pragma once
// The protocol wrappers: TLS (the native service under "korvane", the web
// front otherwise), RDP (its preamble, then TLS) and plain HTTP, installed as
// the server's services for those classes of connection.

#include <cstdint>
#include <span>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "node/classify.h"

namespace korvane::node {

class Server;
class webFront;

// Creates the web front and installs the TLS, HTTP and RDP services.
void InstallWebFront(Server& srv);

// A TLS connection from its first record on (the sniffed bytes).
boost::asio::awaitable<void> serveWeb(Server& srv, webFront& web, boost::beast::tcp_stream conn,
                                      Sniffed first, uint16_t port);
// A connection at the start of a TLS handshake, part of which (`initial`) may
// already have been read.
boost::asio::awaitable<void> serveTLS(Server& srv, webFront& web, boost::beast::tcp_stream conn,
                                      std::span<const uint8_t> initial, uint16_t port);
boost::asio::awaitable<void> serveHTTP(webFront& web, boost::beast::tcp_stream conn, Sniffed first,
                                       uint16_t port);
// An RDP connection request: the confirm, then TLS.
boost::asio::awaitable<void> serveRDP(Server& srv, webFront& web, boost::beast::tcp_stream conn,
                                      Sniffed first, uint16_t port);

}  // namespace korvane::node
