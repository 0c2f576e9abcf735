/*
 * Turns away one connection with a fixed 503, and thins out the log lines about such refusals.
 * Refuse writes the answer, ends its sending side, drains what the peer sent and closes.
 */
#include "center/refusal.h"

#include <array>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "center/use_nothrow.h"

namespace korvane::center {

namespace asio = boost::asio;

namespace {

constexpr auto kRefusalTime = std::chrono::seconds(2);
constexpr size_t kReadLimit = 64 << 10;

constexpr std::string_view kBody = "连接数已满，请稍后再试\n";

std::string refusalText() {
  return "HTTP/1.1 503 Service Unavailable\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "Retry-After: 5\r\n"
         "Connection: close\r\n"
         "Content-Length: " +
         std::to_string(kBody.size()) + "\r\n\r\n" + std::string(kBody);
}

}  // namespace

std::optional<uint64_t> RefusalLog::Refused(Clock::time_point now) {
  ++pending_;
  // The first refusal is logged at once. With a 10-second interval, refusals at 0, 3 and 11
  // seconds give 1, nothing and 2.
  if (last_ && now - *last_ < every_) return std::nullopt;
  last_ = now;
  const uint64_t n = pending_;
  pending_ = 0;
  return n;
}

asio::awaitable<void> Refuse(asio::ip::tcp::socket socket) {
  static const std::string text = refusalText();
  boost::beast::tcp_stream stream(std::move(socket));
  // Set once and never renewed, so the two seconds cover the write and all reads together; a slow
  // peer cannot stretch them.
  stream.expires_after(kRefusalTime);
  if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(text), use_nothrow); ec) co_return;
  boost::system::error_code ec;
  // Tells the peer the answer is complete while its remaining bytes can still be read.
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  std::array<char, 4096> sink;
  for (size_t total = 0; total < kReadLimit;) {
    auto [rec, n] = co_await stream.async_read_some(asio::buffer(sink), use_nothrow);
    if (rec) break;
    total += n;
  }
  stream.socket().close(ec);
}

}  // namespace korvane::center
