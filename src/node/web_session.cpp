// The web front's connection loop: read a request header within its time-out,
// answer it, and go on while the connection can carry another request.
#include <boost/asio/write.hpp>

#include "node/server.h"
#include "node/web_exchange.h"
#include "node/web_front.h"
#include "node/web_headers.h"

namespace korvane::node {
namespace {

using namespace std::chrono_literals;

constexpr auto kReadHeader = 10s;
constexpr auto kIdle = 30s;
constexpr size_t kIdleRead = 4096;
// Beast reads no more than the buffer's free room (at most 64 KiB): without
// this room a request body trickles in 512 bytes per read.
constexpr size_t kReadRoom = 64 * 1024;
// A body that no route reads is thrown away up to this size, so that the
// client still reads its answer and the connection can go on.
constexpr uint64_t kDrainLimit = 8 << 20;
constexpr auto kDrainTime = 10s;

// A parse failure, as opposed to the client going away.
bool malformed(const boost::system::error_code& ec) {
  static const auto& httpErrors = make_error_code(http::error::bad_target).category();
  return ec.category() == httpErrors && ec != http::error::end_of_stream &&
         ec != http::error::partial_message;
}

template <class Stream>
asio::awaitable<void> badRequest(Stream& stream) {
  static constexpr std::string_view kAnswer =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
      "400 Bad Request";
  beast::get_lowest_layer(stream).expires_after(5s);
  co_await asio::async_write(stream, asio::buffer(kAnswer), use_nothrow);
}

// Answers one request; false when the connection must close afterwards.
template <class Stream>
asio::awaitable<bool> exchange(Server& srv, Stream& stream, beast::flat_buffer& buf,
                               http::request_parser<http::empty_body>& parser, uint16_t port,
                               const std::string& remote) {
  webExchange<Stream> ex{stream, buf, parser, {}, port, remote};
  ex.headOnly = ex.req().method() == http::verb::head;
  ex.keepAlive = parser.keep_alive();
  ex.expectContinue = beast::iequals(ex.req()[http::field::expect], "100-continue");
  ex.version = ex.req().version() < 11 ? 10 : 11;
  const auto& cfg = srv.Cfg();
  ex.writeTimeout = cfg.Deadlines.WebWrite;
  if (applyCommonHeaders(ex.req(), ex.head, {cfg.WebOrigin, cfg.NodeID, port})) {
    co_await writeBody(ex, http::status::no_content, "", "");
  } else {
    co_await route(srv, ex);
  }
  if (ex.keepAlive && !ex.bodyTaken && !parser.is_done()) {
    // A client still waiting for "100 Continue" sends no body to throw away.
    if (ex.expectContinue) co_return false;
    const auto drained = co_await discardBody(ex, kDrainLimit, std::chrono::steady_clock::now() + kDrainTime);
    ex.keepAlive = drained.complete;
  }
  co_return ex.keepAlive;
}

template <class Stream>
asio::awaitable<void> session(Server& srv, Stream& stream, beast::flat_buffer& buf, uint16_t port) {
  auto& raw = beast::get_lowest_layer(stream);
  boost::system::error_code ignored;
  const std::string remote = endpointText(raw.socket().remote_endpoint(ignored));
  buf.reserve(kReadRoom);
  for (bool first = true;; first = false) {
    if (!first && buf.size() == 0) {
      // Between requests a connection may idle longer than a header may take.
      raw.expires_after(kIdle);
      auto [ec, n] = co_await stream.async_read_some(buf.prepare(kIdleRead), use_nothrow);
      if (ec) co_return;
      buf.commit(n);
    }
    raw.expires_after(kReadHeader);
    http::request_parser<http::empty_body> parser;
    // Each route sets the limit for the body it reads.
    parser.body_limit(boost::none);
    auto [ec, n] = co_await http::async_read_header(stream, buf, parser, use_nothrow);
    if (ec) {
      if (malformed(ec)) co_await badRequest(stream);
      co_return;
    }
    // Routes set their own deadlines.
    raw.expires_never();
    if (!co_await exchange(srv, stream, buf, parser, port, remote)) co_return;
  }
}

}  // namespace

webFront::webFront(Server& srv) : srv_(srv), box_(srv.Cfg().WebCert), tls_(NewWebTLS(box_.get())) {}

asio::awaitable<void> webFront::serve(beast::tcp_stream stream, beast::flat_buffer buf, uint16_t port) {
  co_await session(srv_, stream, buf, port);
  boost::system::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> webFront::serve(TLSStream stream, uint16_t port) {
  beast::flat_buffer buf;
  co_await session(srv_, stream, buf, port);
}

}  // namespace korvane::node
