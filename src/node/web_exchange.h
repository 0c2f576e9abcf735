#pragma once
// One request in the web front: the connection it came on, its parsed header,
// the answer's header as the common headers left it, and the small writers
// and body reader that every route shares. Templates over the connection
// (plain tcp_stream or TLSStream); included by the web front's sources only.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "node/net_util.h"
#include "node/socket_deadline.h"
#include "node/web_rules.h"

namespace korvane::node {

namespace beast = boost::beast;
namespace http = beast::http;

template <class Stream>
struct webExchange {
  Stream& stream;
  beast::flat_buffer& buf;
  http::request_parser<http::empty_body>& parser;  // header read, body not yet
  http::response_header<> head;                    // the common headers
  uint16_t port = 0;
  std::string remote;
  bool headOnly = false;        // HEAD: answers carry no body
  bool expectContinue = false;  // the client waits for "100 Continue" before its body
  bool bodyTaken = false;       // a route read the body itself (the parser is spent then)
  bool keepAlive = true;        // the client's wish, cleared when the connection cannot go on
  unsigned version = 11;        // of the answers: 10 for an HTTP/1.0 request
  std::chrono::milliseconds writeTimeout{15000};  // for writing one answer

  // Valid until a route takes the body.
  const http::request_header<>& req() const { return parser.get().base(); }
};

// A complete answer with a fixed body; HEAD gets the header alone.
template <class Stream>
asio::awaitable<void> writeBody(webExchange<Stream>& ex, http::status status, std::string_view contentType,
                                std::string body) {
  http::response<http::string_body> res(std::move(ex.head));
  res.version(ex.version);
  res.result(status);
  if (!contentType.empty()) res.set(http::field::content_type, contentType);
  res.keep_alive(ex.keepAlive);
  if (ex.headOnly) {
    res.content_length(body.size());
  } else {
    res.body() = std::move(body);
    res.prepare_payload();
  }
  http::response_serializer<http::string_body> sr(res);
  // A client that never reads must not hold its connection and send queue.
  auto& raw = beast::get_lowest_layer(ex.stream);
  raw.expires_after(ex.writeTimeout);
  auto [ec, n] = co_await http::async_write(ex.stream, sr, use_nothrow);
  if (ec) ex.keepAlive = false;
  if (!ec) raw.expires_never();
}

// webJSON: a JSON answer.
template <class Stream>
asio::awaitable<void> writeJSON(webExchange<Stream>& ex, http::status status, const nlohmann::json& value) {
  co_await writeBody(ex, status, "application/json; charset=utf-8", webJSON(value));
}

template <class Stream>
asio::awaitable<void> writeText(webExchange<Stream>& ex, http::status status, std::string body) {
  co_await writeBody(ex, status, "text/plain; charset=utf-8", std::move(body));
}

struct Discarded {
  uint64_t bytes = 0;
  bool complete = false;  // the whole body arrived within the limit
};

// Reads a request body and throws it away, counting it, until its end, the
// limit, a read error or the deadline; the connection stays open for an answer.
template <class Stream>
asio::awaitable<Discarded> discardBody(webExchange<Stream>& ex, uint64_t limit,
                                       std::chrono::steady_clock::time_point deadline) {
  constexpr size_t kSink = 256 * 1024;
  ex.bodyTaken = true;
  http::request_parser<http::buffer_body> parser(std::move(ex.parser));
  parser.body_limit(limit);
  auto& raw = beast::get_lowest_layer(ex.stream);
  Discarded d;
  if (ex.expectContinue && !parser.is_done()) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    raw.expires_after(ex.writeTimeout);
    auto [ec, n] = co_await asio::async_write(ex.stream, asio::buffer(kContinue), use_nothrow);
    if (ec) co_return d;
  }
  raw.expires_never();
  socketDeadline until(raw.socket(), deadline);
  std::vector<char> sink(kSink);
  while (!parser.is_done()) {
    if (until.Passed()) co_return d;
    parser.get().body().data = sink.data();
    parser.get().body().size = sink.size();
    auto [ec, n] = co_await http::async_read(ex.stream, ex.buf, parser, use_nothrow);
    d.bytes += sink.size() - parser.get().body().size;
    if (ec && ec != http::error::need_buffer) co_return d;
  }
  d.complete = true;
  co_return d;
}

}  // namespace korvane::node
