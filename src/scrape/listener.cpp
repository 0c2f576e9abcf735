/*
 * Serves the metrics text over HTTP from coroutines that share one strand, so their state needs no
 * lock. Start launches the accept loop, which admits connections up to a cap and gives each its
 * own session. A session reads request heads, has answer build the response, and repeats while the
 * connection is kept alive. Listen must succeed before Start, because accepting on an unopened
 * acceptor ends the loop. Close only posts the shutdown to the strand, so connections may still be
 * open when it returns.
 */
#include "scrape/listener.h"

#include <unordered_set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "base/listen_tcp.h"
#include "base/log.h"
#include "metrics/text.h"

namespace korvane::scrape {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);
constexpr size_t kHeaderLimit = 8192;

// Leaves the length unset; session adds it before writing.
http::response<http::string_body> text(http::status status, std::string body) {
  http::response<http::string_body> res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = std::move(body);
  return res;
}

}  // namespace

struct Listener::impl : std::enable_shared_from_this<impl> {
  impl(asio::io_context& io, Render r, Limits l)
      : strand(asio::make_strand(io)), acceptor(strand), render(std::move(r)), limits(l) {}

  asio::awaitable<void> accept();
  asio::awaitable<void> session(tcp::socket socket);
  http::response<http::string_body> answer(const http::request<http::empty_body>& req) const;
  void close();

  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  Render render;
  Limits limits;
  // Touched on the strand only: the connections admitted, and their streams.
  bool closed = false;
  // Counted at admission, before the session has started and added its stream to `open`, so the
  // cap also covers sessions not yet running.
  size_t live = 0;
  std::unordered_set<beast::tcp_stream*> open;
};

http::response<http::string_body> Listener::impl::answer(const http::request<http::empty_body>& req) const {
  const std::string_view target(req.target().data(), req.target().size());
  // The query is ignored: "/metrics?x=1" is compared as "/metrics". The path is checked before the
  // method, so a POST elsewhere gets 404, not 405.
  if (target.substr(0, target.find('?')) != "/metrics")
    return text(http::status::not_found, "404 page not found\n");
  const bool head = req.method() == http::verb::head;
  if (req.method() != http::verb::get && !head) {
    auto res = text(http::status::method_not_allowed, "Method Not Allowed\n");
    res.set(http::field::allow, "GET, HEAD");
    return res;
  }
  http::response<http::string_body> res{http::status::ok, 11};
  res.set(http::field::content_type, metrics::kContentType);
  res.set(http::field::cache_control, "no-store");
  res.body() = render();
  // Must come before the body is cleared. For a text of 1200 bytes, HEAD then answers
  // Content-Length 1200 with no body, and session leaves a length that is already set alone.
  res.prepare_payload();
  if (head) res.body().clear();  // the length stays that of the text
  return res;
}

asio::awaitable<void> Listener::impl::accept() {
  // Keeps the shared state alive while this coroutine is suspended, even after the Listener is
  // gone.
  auto self = shared_from_this();
  asio::steady_timer backoff(strand);
  while (!closed) {
    // Passing the strand binds the new socket to it, so the session's reads and writes complete
    // there too.
    auto [ec, socket] = co_await acceptor.async_accept(strand, use_nothrow);
    if (ec) {
      if (closed || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;
      // Out of descriptors or a peer that gave up: wait a little and go on.
      backoff.expires_after(std::chrono::milliseconds(50));
      co_await backoff.async_wait(use_nothrow);
      continue;
    }
    // With the default cap of 16, a 17th connection is dropped without an answer.
    if (live >= limits.maxConns) continue;  // the socket closes here
    ++live;
    asio::co_spawn(strand, session(std::move(socket)), [](std::exception_ptr e) {
      if (e) base::Log("metrics: a connection ended early");
    });
  }
}

asio::awaitable<void> Listener::impl::session(tcp::socket socket) {
  auto self = shared_from_this();
  beast::tcp_stream stream(std::move(socket));
  open.insert(&stream);
  beast::flat_buffer buffer;
  for (bool first = true; !closed; first = false) {
    // Waiting for a request, then reading its head, each under its own deadline.
    stream.expires_after(first ? limits.header : limits.idle);
    // Bytes left over from the previous read mean the next request has already begun, so the idle
    // wait is skipped. With the default limits a new connection has 10 s to send its first byte,
    // and a kept-alive one 30 s.
    if (buffer.size() == 0) {
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(kHeaderLimit), use_nothrow);
      if (ec) break;
      buffer.commit(n);
    }
    // The deadline starts again once bytes are there, so time spent idle does not count against
    // the head.
    stream.expires_after(limits.header);
    // A parser handles one message, so each request needs a new one. The buffer outlives it and
    // carries over what was read beyond the head.
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kHeaderLimit);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, use_nothrow);
    // A peer that went or fell silent just loses the connection.
    if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset)
      break;
    http::response<http::string_body> res;
    // Stays false for the error answers below, so they end the connection. Only the head is read:
    // on a kept connection, a refused body would be parsed as the next request.
    bool keep = false;
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      res = text(http::status::request_header_fields_too_large, "431 Request Header Fields Too Large\n");
    } else if (ec) {
      res = text(http::status::bad_request, "400 Bad Request\n");
    } else if (parser.content_length().value_or(0) > 0 || parser.chunked()) {
      res = text(http::status::bad_request, "400 Bad Request: a scrape carries no body\n");
    } else {
      res = answer(parser.get());
      keep = parser.get().keep_alive();
    }
    res.keep_alive(keep);
    if (!res.has_content_length()) res.prepare_payload();
    stream.expires_after(limits.write);
    auto [wec, wn] = co_await http::async_write(stream, res, use_nothrow);
    if (wec || !keep) break;
  }
  // `open` holds a plain pointer to this coroutine's local stream, so it must be removed before
  // the stream is destroyed, or close() would follow a dangling pointer.
  open.erase(&stream);
  --live;
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
}

void Listener::impl::close() {
  closed = true;
  boost::system::error_code ignored;
  acceptor.close(ignored);
  // Closing a socket cancels its pending operation; the session then resumes with an error, leaves
  // its loop and removes itself from `open`. That happens in a later turn of the strand, so the
  // set does not change during this loop.
  for (beast::tcp_stream* s : open) s->socket().close(ignored);
}

Listener::Listener(asio::io_context& io, Render render, Limits limits)
    : impl_(std::make_shared<impl>(io, std::move(render), limits)) {}

// Connections still suspended keep the state they share alive until their io_context ends them.
Listener::~Listener() { Close(); }

std::expected<void, base::Error> Listener::Listen(const std::string& addr) {
  return base::ListenTCP(impl_->acceptor, addr);
}

uint16_t Listener::Port() const {
  boost::system::error_code ec;
  // Gives 0 when the acceptor is not bound, because the failed lookup returns an empty endpoint.
  return impl_->acceptor.local_endpoint(ec).port();
}

void Listener::Start() {
  asio::co_spawn(impl_->strand, impl_->accept(), [](std::exception_ptr e) {
    if (e) base::Log("metrics: accept loop ended");
  });
}

void Listener::Close() {
  // The posted handler holds its own reference to the state, so the Listener may be destroyed
  // before it runs.
  asio::post(impl_->strand, [self = impl_] { self->close(); });
}

}  // namespace korvane::scrape
