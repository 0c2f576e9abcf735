/*
 * Performs one HTTP/1.1 request per connection, over plain TCP or TLS. A request flows from URL
 * parsing through name resolution, connection and optional TLS handshake to the exchange, which
 * picks one of three ways to read the body. Network failures travel back as error values naming
 * the step that failed. The asynchronous entry point adds a deadline by racing the request against
 * a timer, and the blocking one runs it on a private event loop and adds cancellation.
 */
#include "base/http_client.h"

#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/url/parse.hpp>

namespace korvane::base {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Result = std::expected<HttpResponse, Error>;

namespace {

// Completions yield their error code as the first tuple element instead of throwing, which is why
// the awaits below unpack and test ec.
constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);

struct Target {
  bool tls = false;
  std::string host, port, path, hostHeader;
};

std::expected<Target, Error> parseURL(const std::string& url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return std::unexpected(Error("http: bad url " + url));
  Target t;
  const auto scheme = u->scheme();
  if (scheme != "http" && scheme != "https")
    return std::unexpected(Error("http: unsupported scheme in " + url));
  t.tls = scheme == "https";
  // An IPv6 literal loses its brackets here, as the resolver needs, while hostHeader keeps them.
  t.host = u->host_address();
  if (t.host.empty()) return std::unexpected(Error("http: no host in " + url));
  t.port = u->has_port() ? std::string(u->port()) : (t.tls ? "443" : "80");
  t.hostHeader = u->encoded_host_and_port();
  t.path = u->encoded_resource().empty() ? "/" : std::string(u->encoded_resource());
  if (t.path.front() != '/') t.path = "/" + t.path;
  return t;
}

Error netError(const std::string& what, const boost::system::error_code& ec) {
  return Error("http: " + what + ": " + ec.message());
}

template <class Fields>
HttpResponse response(const http::response_header<Fields>& res, std::string body) {
  HttpResponse out{static_cast<int>(res.result_int()), std::string(res.reason()), std::move(body), {}};
  for (const auto& field : res) out.headers.emplace_back(field.name_string(), field.value());
  return out;
}

// An answer whose body is read up to `limit` bytes and cut there.
template <class Stream>
asio::awaitable<Result> readCut(Stream& stream, beast::flat_buffer& buffer, size_t limit) {
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(boost::none);  // the cut bounds it
  if (auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, use_nothrow); ec)
    co_return std::unexpected(netError("read", ec));
  // The whole limit is allocated up front, so the parser can write straight into the string;
  // resize then drops the unused tail.
  std::string body(limit, '\0');
  size_t got = 0;
  while (!parser.is_done() && got < limit) {
    parser.get().body().data = body.data() + got;
    parser.get().body().size = limit - got;
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_nothrow);
    // The parser leaves the unused space in size: with a limit of 1000 and 300 bytes stored so
    // far, size is 700 and got becomes 300. The count n is not used, as it measures bytes read
    // from the stream rather than body bytes.
    got = limit - parser.get().body().size;
    // need_buffer only says that the space offered is full; the loop condition then decides
    // whether to go on.
    if (ec && ec != http::error::need_buffer) co_return std::unexpected(netError("read", ec));
  }
  body.resize(got);
  co_return response(parser.get().base(), std::move(body));
}

// An answer whose body is handed to `sink` in pieces and never kept whole.
template <class Stream>
asio::awaitable<Result> readStreamed(Stream& stream, beast::flat_buffer& buffer,
                                     const std::function<bool(std::string_view)>& sink) {
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(boost::none);  // the sink bounds it
  if (auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, use_nothrow); ec)
    co_return std::unexpected(netError("read", ec));
  std::vector<char> chunk(256 << 10);
  while (!parser.is_done()) {
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_nothrow);
    const size_t got = chunk.size() - parser.get().body().size;
    // The sink gets its bytes before the error is examined, so data that arrived ahead of a
    // failure is still delivered. A false from the sink ends the reading early and still counts as
    // success, with the status and headers returned.
    if (got > 0 && !sink(std::string_view(chunk.data(), got))) break;
    if (ec && ec != http::error::need_buffer) co_return std::unexpected(netError("read", ec));
  }
  co_return response(parser.get().base(), std::string());
}

template <class Stream>
asio::awaitable<Result> exchange(Stream& stream, const HttpRequest& req, const Target& t) {
  http::request<http::string_body> msg{http::string_to_verb(req.method), t.path, 11};
  msg.set(http::field::host, t.hostHeader);
  msg.set(http::field::user_agent, "korvane");
  msg.set(http::field::connection, "close");
  // Set after the defaults, so a caller's header replaces the one above; a name given twice keeps
  // its last value.
  for (const auto& [name, value] : req.headers) msg.set(name, value);
  msg.body() = req.body;
  // Derives the message's length headers from the body, so it has to follow the body assignment.
  msg.prepare_payload();
  if (auto [ec, n] = co_await http::async_write(stream, msg, use_nothrow); ec)
    co_return std::unexpected(netError("write", ec));
  beast::flat_buffer buffer;
  // A sink takes precedence over cutBody, and maxBody is not applied to it.
  if (req.bodySink) co_return co_await readStreamed(stream, buffer, req.bodySink);
  if (req.cutBody) co_return co_await readCut(stream, buffer, req.maxBody);
  http::response_parser<http::string_body> parser;
  // Here a body over maxBody is an error, whereas readCut returns the part that fits.
  parser.body_limit(req.maxBody);
  parser.skip(msg.method() == http::verb::head);  // a HEAD answer announces a body it does not send
  if (auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_nothrow); ec)
    co_return std::unexpected(netError("read", ec));
  const auto& res = parser.get();
  co_return response(res, res.body());
}

asio::awaitable<Result> doRequest(HttpRequest req) {
  auto t = parseURL(req.url);
  if (!t) co_return std::unexpected(t.error());
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [rec, resolved] = co_await resolver.async_resolve(t->host, t->port, use_nothrow);
  if (rec) co_return std::unexpected(netError("resolve " + t->host, rec));
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : resolved) {
    const auto a = entry.endpoint().address();
    // An IPv4-mapped IPv6 address counts as family 4, so a request for family 6 drops it. The v4
    // test must come first because to_v6 throws on an IPv4 address.
    const int family = a.is_v4() || a.to_v6().is_v4_mapped() ? 4 : 6;
    if (req.family == 0 || req.family == family) endpoints.push_back(entry.endpoint());
  }
  if (endpoints.empty())
    co_return std::unexpected(
        Error("http: resolve " + t->host + ": no IPv" + std::to_string(req.family) + " address"));
  beast::tcp_stream tcpStream(ex);
  // The endpoints are tried in order until one accepts, so an error here means that none did.
  if (auto [ec, ep] = co_await tcpStream.async_connect(endpoints, use_nothrow); ec)
    co_return std::unexpected(netError("dial " + t->hostHeader, ec));
  if (!t->tls) co_return co_await exchange(tcpStream, req, *t);

  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.set_default_verify_paths();
  ctx.set_verify_mode(asio::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> tlsStream(std::move(tcpStream), ctx);
  // The server name has to be set before the handshake, since it is sent in the first message and
  // lets a server with several names choose its certificate.
  SSL_set_tlsext_host_name(tlsStream.native_handle(), t->host.c_str());
  // Checking the chain alone would accept a valid certificate issued for another host; this also
  // requires it to match the host from the URL.
  tlsStream.set_verify_callback(asio::ssl::host_name_verification(t->host));
  if (auto [ec] = co_await tlsStream.async_handshake(asio::ssl::stream_base::client, use_nothrow); ec)
    co_return std::unexpected(netError("tls handshake with " + t->hostHeader, ec));
  co_return co_await exchange(tlsStream, req, *t);
}

}  // namespace

std::string HttpResponse::Status() const {
  // A missing reason phrase is filled in from the status code, so 404 without one reads "404 Not
  // Found".
  const std::string phrase =
      reason.empty() ? std::string(http::obsolete_reason(static_cast<http::status>(status))) : reason;
  return std::to_string(status) + " " + phrase;
}

// Names match whatever their case and the first match wins; an absent header and an empty one both
// give "".
std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (beast::iequals(k, name)) return v;
  return "";
}

asio::awaitable<Result> HttpDoAsync(HttpRequest req, HttpDeadline deadline) {
  if (deadline == kNoHttpDeadline) co_return co_await doRequest(std::move(req));
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  // Whichever side finishes first cancels the other. A request that fails returns its error as a
  // value, so it too ends the race at once instead of waiting for the timer.
  auto raced = co_await (doRequest(std::move(req)) || timer.async_wait(use_nothrow));
  if (raced.index() == 0) co_return std::move(std::get<0>(raced));
  co_return std::unexpected(Error("http: deadline exceeded"));
}

Result HttpDo(const HttpRequest& req, std::stop_token stop, HttpDeadline deadline) {
  asio::io_context io;
  asio::cancellation_signal cancel;
  std::optional<Result> out;
  auto done = [&out](std::exception_ptr e, Result r) {
    out = e ? Result(std::unexpected(Error("http: request failed"))) : std::move(r);
  };
  asio::co_spawn(io, HttpDoAsync(req, deadline), asio::bind_cancellation_slot(cancel.slot(), done));
  // A stop may come from another thread, and the signal must not be emitted while the loop is
  // using it, so the emit is posted to run inside io.run(). Being declared last, the callback is
  // unregistered before io and cancel are destroyed.
  std::stop_callback onStop(stop, [&io, &cancel] {
    asio::post(io, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
  });
  io.run();
  // Tested before the outcome, so a stop requested by now reports "canceled" even if a response
  // had already arrived.
  if (stop.stop_requested()) return std::unexpected(Error("http: canceled"));
  return out ? std::move(*out) : Result(std::unexpected(Error("http: request failed")));
}

}  // namespace korvane::base
