// TLS and plain HTTP into the web front, and the native service inside TLS.
#include <boost/asio/buffer.hpp>

#include "node/server.h"
#include "node/sniff.h"
#include "node/web_front.h"
#include "node/web_tls.h"
#include "node/wrap.h"

namespace korvane::node {

// The handlers share one webFront and keep it alive between them. The coroutines they start get
// only a reference to it, and `srv` is captured by reference too, so both must outlast the
// sessions running on them.
void InstallWebFront(Server& srv) {
  auto web = std::make_shared<webFront>(srv);
  srv.SetService(ConnClass::TLS, [&srv, web](beast::tcp_stream s, Sniffed first, uint16_t port) {
    return serveWeb(srv, *web, std::move(s), first, port);
  });
  srv.SetService(ConnClass::HTTP, [web](beast::tcp_stream s, Sniffed first, uint16_t port) {
    return serveHTTP(*web, std::move(s), first, port);
  });
  srv.SetService(ConnClass::RDP, [&srv, web](beast::tcp_stream s, Sniffed first, uint16_t port) {
    return serveRDP(srv, *web, std::move(s), first, port);
  });
}

asio::awaitable<void> serveWeb(Server& srv, webFront& web, beast::tcp_stream conn, Sniffed first,
                               uint16_t port) {
  // Awaited here rather than returned: the view refers to `first`, which lives in this coroutine's
  // frame until the handshake has used it.
  co_await serveTLS(srv, web, std::move(conn), first.View(), port);
}

asio::awaitable<void> serveTLS(Server& srv, webFront& web, beast::tcp_stream conn,
                               std::span<const uint8_t> initial, uint16_t port) {
  // Without a certificate not a byte is sent: the connection just closes.
  if (!web.tlsReady()) co_return;
  TLSStream tls(std::move(conn), web.tls());
  // One deadline covers the whole handshake, however many reads it takes.
  beast::get_lowest_layer(tls).expires_after(srv.Cfg().Deadlines.Sniff);
  // The sniffed start of the ClientHello goes into the handshake first.
  auto [ec, used] = co_await tls.async_handshake(asio::ssl::stream_base::server,
                                                 asio::buffer(initial.data(), initial.size()), use_nothrow);
  if (ec) co_return;
  if (agreedALPN(tls) == kALPNNative) {
    auto sniff = co_await sniffProtocol(tls, srv.Cfg().Deadlines.Sniff);
    // A client that agreed on the native ALPN must also open with a native frame; otherwise the
    // connection closes without an answer.
    if (sniff.Err || sniff.Class != ConnClass::Native) co_return;
    co_await srv.serveNative(std::move(tls), sniff.First, port);
    co_return;
  }
  // The handshake deadline would otherwise keep running and cut off the web session.
  beast::get_lowest_layer(tls).expires_never();
  co_await web.serve(std::move(tls), port);
}

asio::awaitable<void> serveHTTP(webFront& web, beast::tcp_stream conn, Sniffed first, uint16_t port) {
  conn.expires_never();
  beast::flat_buffer buf;
  const auto bytes = first.View();
  // Bytes already taken off the socket cannot be read again, so they go to the front of the buffer
  // the web front reads from.
  buf.commit(asio::buffer_copy(buf.prepare(bytes.size()), asio::buffer(bytes.data(), bytes.size())));
  co_await web.serve(std::move(conn), std::move(buf), port);
}

}  // namespace korvane::node
