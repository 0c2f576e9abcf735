#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "base/net_address.h"
#include "center/growing_body.h"
#include "center/http_io.h"
#include "center/http_session.h"
#include "center/respond.h"
#include "center/session_body.h"
#include "center/use_nothrow.h"

namespace korvane::center {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kHeaderLimit = 64 * 1024;

using RequestParser = http::request_parser<GrowingStringBody>;

asio::awaitable<void> notFound(Exchange& ex) {
  writeText(ex, 404, "404 page not found");
  co_return;
}

Handler methodNotAllowed(std::string allow) {
  return [allow](Exchange& ex) -> asio::awaitable<void> {
    ex.res.set(http::field::allow, allow);
    writeText(ex, 405, "Method Not Allowed");
    co_return;
  };
}

// A dual-stack listener sees IPv4 peers as ::ffff:a.b.c.d; every use of the
// address (whoami, egress, a node's host) wants a.b.c.d.
void fillPeer(SessionIO& io) {
  boost::system::error_code ec;
  const auto ep = io.stream.socket().remote_endpoint(ec);
  if (ec) return;
  const auto addr = base::Unmapped(ep.address());
  io.remoteHost = addr.to_string();
  io.remote = addr.is_v6() ? "[" + io.remoteHost + "]:" + std::to_string(ep.port())
                           : io.remoteHost + ":" + std::to_string(ep.port());
}

// Answers a request the server could not read; the connection then closes.
asio::awaitable<void> writeError(beast::tcp_stream& stream, http::status status, const ProgressRule& rule) {
  http::response<http::string_body> res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::connection, "close");
  res.body() =
      std::to_string(static_cast<unsigned>(status)) + " " + std::string(http::obsolete_reason(status));
  res.prepare_payload();
  co_await WriteMessage(stream, res, false, rule);
}

// Reads the body within the route's limit; false ends the connection (the
// peer is gone or too slow). A body over the limit is flagged, not read.
asio::awaitable<bool> readBody(SessionIO& io, RequestParser& parser, size_t limit, const ProgressRule& rule,
                               Exchange& ex) {
  if (const auto length = parser.content_length(); length && *length > limit) {
    ex.bodyTooLarge = true;  // a declared length is only checked with the header
    io.drain = true;
    co_return true;
  }
  if (parser.is_done()) co_return true;
  parser.body_limit(limit);
  if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
    http::response<http::empty_body> cont{http::status::continue_, 11};
    if (!co_await WriteMessage(io.stream, cont, false, rule)) co_return false;
  }
  const auto ec = co_await ReadBody(io.stream, io.buffer, parser, rule);
  if (ec == http::error::body_limit) {
    ex.bodyTooLarge = true;
    io.drain = true;  // the rest of the body is still on the wire
    co_return true;
  }
  co_return !ec;
}

}  // namespace

// Reads, answers and writes one request; false ends the connection.
asio::awaitable<bool> HttpServer::serveOne(SessionIO& io, Conn& conn) {
  if (io.buffer.size() == 0) {
    conn.idle = true;
    if (stopping_) co_return false;
    io.stream.expires_after(io.first ? limits_.header : limits_.idle);
    auto [ec, n] = co_await io.stream.async_read_some(io.buffer.prepare(16 * 1024), use_nothrow);
    if (ec) co_return false;
    io.buffer.commit(n);
  }
  conn.idle = false;
  io.first = false;
  io.stream.expires_after(limits_.header);
  RequestParser parser;
  parser.header_limit(kHeaderLimit);
  // The route decides the body limit; Beast would otherwise refuse a long
  // Content-Length while reading the header, before any route is known.
  parser.body_limit(boost::none);
  if (auto [ec, n] = co_await http::async_read_header(io.stream, io.buffer, parser, use_nothrow); ec) {
    if (ec == http::error::header_limit)
      co_await writeError(io.stream, http::status::request_header_fields_too_large, limits_.progress);
    else if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != asio::error::eof)
      co_await writeError(io.stream, http::status::bad_request, limits_.progress);
    co_return false;
  }
  io.stream.expires_never();

  if (io.remote.empty()) fillPeer(io);
  Exchange ex;
  ex.remoteHost = io.remoteHost;
  ex.remote = io.remote;
  std::vector<std::string> segments;
  if (!SplitPath(parser.get().target(), ex.path, segments)) {
    co_await writeError(io.stream, http::status::bad_request, limits_.progress);
    co_return false;
  }
  const std::string method(parser.get().method_string());
  Match m = router_.Find(method, segments);
  Handler fallback = m.status == 405 ? methodNotAllowed(m.allow) : Handler(notFound);
  const Handler& handler = m.route ? m.route->handler : fallback;
  ex.params = std::move(m.params);
  if (m.route) ex.route = m.route->index;
  if (m.route && m.route->stream)
    co_return co_await ServeStreamed(io, parser, ex, handler, dispatch_, stopping_, limits_.progress);

  const size_t limit = m.route ? m.route->bodyLimit : kDefaultBodyLimit;
  if (!co_await readBody(io, parser, limit, limits_.progress, ex)) co_return false;
  const bool keepAlive = parser.get().keep_alive() && !ex.bodyTooLarge;
  auto msg = parser.release();
  ex.req = http::request<http::string_body>(std::move(msg.base()), std::move(msg.body()));
  ex.res.version(ex.req.version());
  co_await dispatch_(ex, handler);

  const bool keep = keepAlive && !stopping_;
  ex.res.keep_alive(keep);
  if (!ex.res.has_content_length() && !ex.res.chunked()) ex.res.prepare_payload();
  const bool head = ex.req.method() == http::verb::head;
  if (ex.fileRes) {
    ex.fileRes->keep_alive(keep);
    co_return co_await WriteMessage(io.stream, *ex.fileRes, head, limits_.progress) && keep;
  }
  co_return co_await WriteMessage(io.stream, ex.res, head, limits_.progress) && keep;
}

}  // namespace korvane::center
