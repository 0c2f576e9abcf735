#pragma once
// The web front: one HTTP/1.1 server under "/kv/" fed with connections that
// the protocol wrappers hand over, plain or inside TLS, each with the bytes
// already read from it and the port it was attributed to.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "node/cert_box.h"
#include "node/web_tls.h"

namespace korvane::node {

class Server;
template <class Stream>
struct webExchange;

class webFront {
 public:
  explicit webFront(Server& srv);
  webFront(const webFront&) = delete;
  webFront& operator=(const webFront&) = delete;

  // HTTPS and the TLS wraps work once the box holds a certificate.
  bool tlsReady() const { return box_ && box_->Ready(); }
  boost::asio::ssl::context& tls() { return *tls_; }

  // Serves requests on a handed-over connection until it closes; `buf` holds
  // the bytes already read from it.
  boost::asio::awaitable<void> serve(boost::beast::tcp_stream stream, boost::beast::flat_buffer buf,
                                     uint16_t port);
  boost::asio::awaitable<void> serve(TLSStream stream, uint16_t port);

 private:
  Server& srv_;
  std::shared_ptr<CertBox> box_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
};

// The routes under "/kv/": answers one request whose common headers are set.
template <class Stream>
boost::asio::awaitable<void> route(Server& srv, webExchange<Stream>& ex);

}  // namespace korvane::node
