// The RDP wrapper: an RDP connection request is confirmed with TLS selected,
// and the client's TLS handshake follows.
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "node/net_util.h"
#include "node/server.h"
#include "node/web_front.h"
#include "node/wrap.h"
#include "proto/rdp.h"

namespace korvane::node {

asio::awaitable<void> serveRDP(Server& srv, webFront& web, beast::tcp_stream conn, Sniffed first,
                               uint16_t port) {
  if (!web.tlsReady()) co_return;
  std::array<uint8_t, proto::kRDPFrameSize> request{};
  const size_t have = std::min(first.Len, request.size());
  std::copy_n(first.Bytes.begin(), have, request.begin());
  if (have < request.size()) {
    conn.expires_after(srv.Cfg().Deadlines.Sniff);
    auto [ec, n] = co_await asio::async_read(conn, asio::buffer(request.data() + have, request.size() - have),
                                             use_nothrow);
    if (ec) co_return;
  }
  conn.expires_after(srv.Cfg().Deadlines.Sniff);
  const auto confirm = proto::RDPConnectConfirm();
  auto [ec, n] = co_await asio::async_write(conn, asio::buffer(confirm), use_nothrow);
  if (ec) co_return;
  // A client that did not wait for the confirm has sent the start of its
  // ClientHello along with the request: those bytes belong to the handshake.
  const auto rest = first.View().subspan(have);
  co_await serveTLS(srv, web, std::move(conn), rest, port);
}

}  // namespace korvane::node
