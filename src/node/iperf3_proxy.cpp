// The iperf3 pass-through: connections of no known protocol are copied, both
// ways, to a local iperf3 server, so that anyone can cross-check a port.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "node/net_util.h"
#include "node/server.h"

namespace korvane::node {
namespace {

using namespace asio::experimental::awaitable_operators;

constexpr size_t kCopyBuffer = 256 * 1024;

// Shuts down the sending direction only, so that the peer sees the end of the
// stream while the other direction keeps flowing.
void halfClose(beast::tcp_stream& conn) {
  boost::system::error_code ec;
  conn.socket().shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<uint64_t> copyStream(beast::tcp_stream& from, beast::tcp_stream& to) {
  std::vector<uint8_t> buf(kCopyBuffer);
  uint64_t total = 0;
  for (;;) {
    auto [rec, n] = co_await from.async_read_some(asio::buffer(buf), use_nothrow);
    if (n > 0) {
      auto [wec, wn] = co_await asio::async_write(to, asio::buffer(buf.data(), n), use_nothrow);
      total += wn;
      if (wec) break;
    }
    if (rec) break;
  }
  halfClose(to);
  co_return total;
}

// "host:port" with an optional bracketed IPv6 host.
std::pair<std::string, std::string> splitHostPort(const std::string& addr) {
  const auto colon = addr.rfind(':');
  if (colon == std::string::npos) return {addr, ""};
  std::string host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {host, addr.substr(colon + 1)};
}

}  // namespace

asio::awaitable<void> Server::proxyToIperf3(beast::tcp_stream client, Sniffed first) {
  if (cfg_.Iperf3Addr.empty()) co_return;
  const auto ex = client.get_executor();
  beast::tcp_stream server(ex);
  server.expires_after(std::chrono::seconds(5));
  auto [host, service] = splitHostPort(cfg_.Iperf3Addr);
  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(host, service, use_nothrow);
  boost::system::error_code ec = rec;
  if (!ec) std::tie(ec, std::ignore) = co_await server.async_connect(endpoints, use_nothrow);
  if (ec) {
    logf("iperf3 passthrough: dial %s: %s", cfg_.Iperf3Addr.c_str(), ioErrorText(ec).c_str());
    co_return;
  }
  server.expires_never();
  client.expires_never();
  boost::system::error_code rec2;
  const auto remote = client.socket().remote_endpoint(rec2);
  if (first.Len > 0) {
    auto [wec, wn] =
        co_await asio::async_write(server, asio::buffer(first.Bytes.data(), first.Len), use_nothrow);
    if (wec) co_return;
  }
  auto [up, down] = co_await (copyStream(client, server) && copyStream(server, client));
  logf("iperf3 passthrough from %s: %llu up / %llu down bytes", endpointText(remote).c_str(),
       static_cast<unsigned long long>(up + first.Len), static_cast<unsigned long long>(down));
}

}  // namespace korvane::node
