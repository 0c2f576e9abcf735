// The native test service over TCP: Hello, Ack, then ping, download or upload.
#include <sys/socket.h>

#include <cerrno>
#include <type_traits>
#include <variant>

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include "node/clamp.h"
#include "node/metrics.h"
#include "node/net_util.h"
#include "node/server.h"
#include "node/socket_deadline.h"
#include "node/web_tls.h"
#include "proto/pacer.h"

namespace korvane::node {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kRecvBuffer = 262144;
// A TCP upload drains at most this many reads before it lets other tasks run.
constexpr int kDrainReads = 16;

template <class Stream>
asio::awaitable<void> tcpPing(Stream& stream, Clock::duration dur) {
  const auto end = Clock::now() + dur;
  boost::beast::get_lowest_layer(stream).expires_at(end + std::chrono::seconds(2));
  std::array<uint8_t, 8> msg{};
  while (Clock::now() < end) {
    auto [rec, rn] = co_await asio::async_read(stream, asio::buffer(msg), use_nothrow);
    if (rec) co_return;
    auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(msg), use_nothrow);
    if (wec) co_return;
  }
}

// Sends slices of the shared payload: no copy and no allocation per write.
template <class Stream>
asio::awaitable<void> tcpSend(Stream& stream, std::span<const uint8_t> payload, proto::Pacer& pacer,
                              size_t size, Clock::time_point end, metrics::Counter* sent) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  size_t off = 0;
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    if (off + size > payload.size()) off = 0;
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(payload.data() + off, size), use_nothrow);
    if (sent) sent->Add(n);
    if (ec) co_return;
    if (auto wait = pacer.Due(static_cast<int64_t>(n)); wait > wait.zero()) {
      // Never sleep past the end: the test is over then anyway.
      timer.expires_at(std::min(Clock::now() + wait, end));
      co_await timer.async_wait(use_nothrow);
    }
    off += n;
  }
}

// The same over a plain TCP socket, each slice handed to the kernel whole in
// one non-blocking send: async_write would cut it into 64 KiB calls, each
// with its own reactor turn and a timer armed and cancelled by the
// tcp_stream, which halved an unpaced download. Waits only when the kernel
// has no room, under one deadline for the whole test.
asio::awaitable<void> sendPlain(beast::tcp_stream& stream, std::span<const uint8_t> payload,
                                proto::Pacer& pacer, size_t size, Clock::time_point end,
                                Clock::time_point deadline, metrics::Counter* sent) {
  auto& sock = stream.socket();
  socketDeadline until(sock, deadline);
  asio::steady_timer timer(sock.get_executor());
  size_t off = 0;
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    if (off + size > payload.size()) off = 0;
    const ssize_t n = ::send(sock.native_handle(), payload.data() + off, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || until.Passed()) co_return;
      auto [ec] = co_await sock.async_wait(tcp::socket::wait_write, use_nothrow);
      if (ec) co_return;
      continue;
    }
    off += static_cast<size_t>(n);
    if (sent) sent->Add(static_cast<uint64_t>(n));
    if (auto wait = pacer.Due(n); wait > wait.zero()) {
      timer.expires_at(std::min(Clock::now() + wait, end));
      co_await timer.async_wait(use_nothrow);
    } else {
      // A socket that always has room never makes this task wait: let the
      // thread's other connections and timers in between writes.
      co_await asio::post(sock.get_executor(), asio::use_awaitable);
    }
  }
}

// Paced, the requested size is split into pieces of a few ms at the rate.
template <class Stream>
asio::awaitable<void> tcpDownload(Stream& stream, std::span<const uint8_t> payload, const proto::Hello& h,
                                  Clock::duration dur, Clock::time_point deadline, metrics::Counter* sent) {
  proto::Pacer pacer(h.RateKbps);
  const size_t size = pacer.PieceSize(std::min<size_t>(payload.size(), h.PayloadSize));
  const auto end = Clock::now() + dur;
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
    co_await sendPlain(stream, payload, pacer, size, end, deadline, sent);
  } else {
    co_await tcpSend(stream, payload, pacer, size, end, sent);
  }
}

// Discards a raw TCP socket's waiting bytes in the kernel without copying them
// and returns how many; `eof` is set at the end of the stream or on an error,
// `drained` when nothing more is waiting.
int64_t drainTrunc(int fd, bool& eof, bool& drained) {
  int64_t total = 0;
  drained = false;
  for (int i = 0; i < kDrainReads; ++i) {
    const ssize_t n = ::recv(fd, nullptr, kRecvBuffer, MSG_TRUNC | MSG_DONTWAIT);
    if (n > 0) {
      total += n;
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) eof = true;
    drained = true;
    break;
  }
  return total;
}

// Counts a plain TCP upload until its end or the deadline, discarding the
// bytes in the kernel.
asio::awaitable<uint64_t> countPlain(beast::tcp_stream& stream, Clock::time_point deadline,
                                     metrics::Counter* received) {
  auto& sock = stream.socket();
  socketDeadline until(sock, deadline);
  uint64_t total = 0;
  for (bool eof = false, drained = false; !eof && !until.Passed();) {
    const auto n = static_cast<uint64_t>(drainTrunc(sock.native_handle(), eof, drained));
    total += n;
    if (received) received->Add(n);
    if (eof) break;
    if (!drained) {
      // A fast sender never lets the socket run dry: let other tasks in.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      continue;
    }
    auto [ec] = co_await sock.async_wait(tcp::socket::wait_read, use_nothrow);
    if (ec) break;
  }
  co_return total;
}

// Counts any other stream (TLS) until its end or the deadline.
template <class Stream>
asio::awaitable<uint64_t> countStream(Stream& stream, Clock::time_point deadline,
                                      metrics::Counter* received) {
  socketDeadline until(boost::beast::get_lowest_layer(stream).socket(), deadline);
  std::vector<uint8_t> buf(kRecvBuffer);
  uint64_t total = 0;
  while (!until.Passed()) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buf), use_nothrow);
    total += n;
    if (received) received->Add(n);
    if (ec) break;
  }
  co_return total;
}

// The deadline is a read deadline that leaves the socket open: at it the
// Summary of what arrived is still written.
template <class Stream>
asio::awaitable<void> tcpRecv(Stream& stream, Clock::duration dur, Clock::duration grace,
                              metrics::Counter* received) {
  const auto start = Clock::now();
  const auto deadline = start + dur + grace;
  boost::beast::get_lowest_layer(stream).expires_never();
  uint64_t total = 0;
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
    total = co_await countPlain(stream, deadline, received);
  } else {
    total = co_await countStream(stream, deadline, received);
  }
  const auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  const auto sum = proto::Summary{total, 0, 0, static_cast<uint32_t>(ms)}.Marshal();
  boost::beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
  co_await asio::async_write(stream, asio::buffer(sum), use_nothrow);
}

}  // namespace

template <class Stream>
asio::awaitable<void> Server::serveNative(Stream stream, Sniffed first, uint16_t port) {
  auto& raw = boost::beast::get_lowest_layer(stream);
  raw.expires_after(cfg_.Deadlines.Sniff);
  std::array<uint8_t, proto::kHelloSize> buf{};
  const size_t have = std::min(first.Len, buf.size());
  std::copy_n(first.Bytes.begin(), have, buf.begin());
  if (have < buf.size()) {
    auto [ec, n] =
        co_await asio::async_read(stream, asio::buffer(buf.data() + have, buf.size() - have), use_nothrow);
    if (ec) co_return;
  }
  auto hello = proto::ParseHello(buf);
  if (!hello) co_return;
  auto [h, status] = clamp(*hello, cfg_);
  const auto dur = milliseconds(h.DurMs);
  Refusal why = ClampRefusal(status);
  // A test that takes the lease also takes one of its group's stream places:
  // any number of connections may claim one stream index.
  std::optional<tcpStreamHold> place;
  std::optional<LeaseHold> hold;
  if (status == proto::kStatusAccepted && h.Op != proto::kOpPing) {
    if (takeTCPStream(h.TestID)) place.emplace(this, h.TestID);
    if (place && lease_.acquire(h.TestID, dur + cfg_.Deadlines.TestGrace)) {
      hold.emplace(&lease_, h.TestID);
    } else {
      status = proto::kStatusBusy;
      why = place ? Refusal::Busy : Refusal::Limits;
    }
  }
  const auto reply = ack(status, port).Marshal();
  auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(reply), use_nothrow);
  if (wec) co_return;
  constexpr auto kind = std::is_same_v<Stream, beast::tcp_stream> ? TestKind::TCP : TestKind::TLS;
  if (auto* m = cfg_.Metrics) {
    if (status == proto::kStatusAccepted) {
      m->Served(kind, h.Op);
    } else {
      m->Refused(why);
    }
  }
  if (status != proto::kStatusAccepted) co_return;
  raw.expires_after(dur + cfg_.Deadlines.TestGrace);
  if (h.Op == proto::kOpPing) {
    co_await tcpPing(stream, dur);
  } else if (h.Op == proto::kOpDownload) {
    co_await tcpDownload(stream, Payload(), h, dur, Clock::now() + dur + cfg_.Deadlines.TestGrace,
                         SentCounter(cfg_.Metrics, kind));
  } else {
    co_await tcpRecv(stream, dur, cfg_.Deadlines.UpGrace, ReceivedCounter(cfg_.Metrics, kind));
  }
}

template asio::awaitable<void> Server::serveNative<beast::tcp_stream>(beast::tcp_stream, Sniffed, uint16_t);
template asio::awaitable<void> Server::serveNative<TLSStream>(TLSStream, Sniffed, uint16_t);

}  // namespace korvane::node
