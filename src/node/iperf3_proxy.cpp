// The iperf3 pass-through: connections of no known protocol are copied, both
// ways, to a local iperf3 server, so that anyone can cross-check a port.
// Bytes move through a kernel pipe (splice), not through the process; a
// connection takes its pipes (or copy buffers) only once data flows, the
// number of connections is capped, and one silent in both directions for the
// idle bound is closed (iperf3's control connection is silent for a whole
// test, and one direction of its data connections is silent in -R mode).
#include <cerrno>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "node/copy_buffers.h"
#include "node/metrics.h"
#include "node/net_util.h"
#include "node/server.h"
#include "node/splice_pipe.h"

namespace korvane::node {
namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// Reads in a row before a busy direction lets other connections run.
constexpr int kReadsPerTurn = 16;
// The most one splice moves; the pipe's room bounds it anyway.
constexpr size_t kMoveMax = 1 << 20;

// What both directions of one proxied connection share; they run on one thread.
struct passState {
  Clock::time_point lastActive = Clock::now();
  uint64_t up = 0, down = 0;
};

// Shuts down the sending direction only, so that the peer sees the end of the
// stream while the other direction keeps flowing.
void halfClose(tcp::socket& conn) {
  boost::system::error_code ec;
  conn.shutdown(tcp::socket::shutdown_send, ec);
}

bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// One turn of a direction through the pipe: what waits on `from` goes to `to`
// until `from` runs dry (false) or its stream ends or fails (true).
asio::awaitable<bool> spliceTurn(tcp::socket& from, tcp::socket& to, splicePipe& pipe, passState& st,
                                 uint64_t& total) {
  for (int turn = 0; turn < kReadsPerTurn; ++turn) {
    const ssize_t n = pipe.Fill(from.native_handle(), kMoveMax);
    if (n == 0) co_return true;
    if (n < 0) co_return !wouldBlock(errno);
    st.lastActive = Clock::now();
    for (auto left = static_cast<size_t>(n); left > 0;) {
      const ssize_t m = pipe.Drain(to.native_handle(), left);
      if (m > 0) {
        left -= static_cast<size_t>(m);
        total += static_cast<uint64_t>(m);
        continue;
      }
      if (m == 0 || !wouldBlock(errno)) co_return true;
      auto [ec] = co_await to.async_wait(tcp::socket::wait_write, use_nothrow);
      if (ec) co_return true;
    }
  }
  co_await asio::post(from.get_executor(), asio::use_awaitable);
  co_return false;
}

// The same through a buffer of the process, when no pipe can be had.
asio::awaitable<bool> copyTurn(tcp::socket& from, tcp::socket& to, passState& st, uint64_t& total) {
  CopyBuffer buf;
  for (int turn = 0; turn < kReadsPerTurn; ++turn) {
    boost::system::error_code ec;
    const size_t n = from.read_some(buf.Buffer(), ec);
    if (ec == asio::error::would_block) co_return false;
    if (n > 0) {
      st.lastActive = Clock::now();
      auto [wec, wn] = co_await asio::async_write(to, asio::buffer(buf.Buffer(), n), use_nothrow);
      total += wn;
      if (wec) co_return true;
    }
    if (ec) co_return true;
  }
  co_await asio::post(from.get_executor(), asio::use_awaitable);
  co_return false;
}

// Copies `from` to `to` until the end of `from`'s stream or an error. The
// pipe (or, failing that, a buffer) is taken only once bytes wait.
asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to, passState& st, uint64_t& total) {
  splicePipe pipe;
  for (bool end = false; !end;) {
    auto [ec] = co_await from.async_wait(tcp::socket::wait_read, use_nothrow);
    if (ec) break;
    if (pipe.Open()) {
      end = co_await spliceTurn(from, to, pipe, st, total);
    } else {
      end = co_await copyTurn(from, to, st, total);
    }
  }
  halfClose(to);
}

// Ends when both directions have been silent for `idle`.
asio::awaitable<void> idleWatch(const passState& st, Clock::duration idle) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_at(st.lastActive + idle);
    auto [ec] = co_await timer.async_wait(use_nothrow);
    if (ec || Clock::now() - st.lastActive >= idle) co_return;
  }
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
  auto slot = proxyGate_.Enter();
  Metrics* m = cfg_.Metrics;
  if (!slot) {
    if (m) m->passRefusals.At(PassRefusal::Limit).Add();
    if (auto line = proxyGate_.RefusalReport(Clock::now()); !line.empty()) logf("%s", line.c_str());
    co_return;
  }
  const auto ex = client.get_executor();
  beast::tcp_stream server(ex);
  server.expires_after(std::chrono::seconds(5));
  auto [host, service] = splitHostPort(cfg_.Iperf3Addr);
  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(host, service, use_nothrow);
  boost::system::error_code ec = rec;
  if (!ec) std::tie(ec, std::ignore) = co_await server.async_connect(endpoints, use_nothrow);
  if (ec) {
    if (m) m->passRefusals.At(PassRefusal::Dial).Add();
    logf("iperf3 passthrough: dial %s: %s", cfg_.Iperf3Addr.c_str(), ioErrorText(ec).c_str());
    co_return;
  }
  if (m) m->passConns.Add();
  server.expires_never();
  client.expires_never();
  auto& c = client.socket();
  auto& s = server.socket();
  boost::system::error_code ignored;
  const auto remote = c.remote_endpoint(ignored);
  if (first.Len > 0) {
    server.expires_after(std::chrono::seconds(5));
    auto [wec, wn] =
        co_await asio::async_write(server, asio::buffer(first.Bytes.data(), first.Len), use_nothrow);
    if (wec) co_return;
    server.expires_never();
  }
  c.non_blocking(true, ignored);
  s.non_blocking(true, ignored);
  passState st;
  co_await ((pump(c, s, st, st.up) && pump(s, c, st, st.down)) || idleWatch(st, cfg_.Iperf3Idle));
  if (m) {
    m->passBytes.At(PassDirection::Up).Add(st.up + first.Len);
    m->passBytes.At(PassDirection::Down).Add(st.down);
  }
  logf("iperf3 passthrough from %s: %llu up / %llu down bytes", endpointText(remote).c_str(),
       static_cast<unsigned long long>(st.up + first.Len), static_cast<unsigned long long>(st.down));
}

}  // namespace korvane::node
