// The UDP download: numbered datagrams of the payload for the test's duration,
// sent in batches (segmentation offload or sendmmsg) with only the 24-byte
// header written per datagram.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include <boost/asio/steady_timer.hpp>

#include "base/time.h"
#include "node/metrics.h"
#include "node/net_util.h"
#include "node/server.h"
#include "proto/datagram_sender.h"
#include "proto/pacer.h"

namespace korvane::node {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxDatagram = 60000;
constexpr int kMaxBatch = proto::DatagramSender::kMaxBatch;

// Datagrams per send call: as many as about 1 ms of the rate, so that a paced
// test does not come in bursts; unpaced, the largest batch.
int batchSize(uint32_t rateKbps, size_t size) {
  if (rateKbps == 0) return kMaxBatch;
  const double perMs = rateKbps * 125.0 / 1000.0 / static_cast<double>(size);
  return std::clamp(static_cast<int>(perMs), 1, kMaxBatch);
}

// Sends `count` prepared datagrams, waiting while the socket buffer is full;
// false when a send failed.
asio::awaitable<bool> sendAll(udp::socket& sock, proto::DatagramSender& out, int count) {
  for (int sent = 0; sent < count;) {
    const int r = out.Send(sock.native_handle(), sent, count - sent);
    if (r > 0) {
      sent += r;
      continue;
    }
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ENOBUFS)
      co_return false;
    auto [ec] = co_await sock.async_wait(udp::socket::wait_write, use_nothrow);
    if (ec) co_return false;
  }
  co_return true;
}

}  // namespace

asio::awaitable<void> Server::udpSend(udp::socket sock, UDPPeer peer, proto::Hello h,
                                      std::shared_ptr<udpFlow> flow) {
  // Counts the sender out of its group however it ends.
  struct ending {
    Server& srv;
    udpFlow& flow;
    uint64_t id;
    ~ending() { srv.senderEnded(flow, id); }
  } counted{*this, *flow, h.TestID};
  const size_t size = std::min<size_t>(h.PayloadSize, kMaxDatagram);
  // Segmentation offload lets a paced test reach rates that one datagram per
  // system call never would. An unpaced one keeps plain batches: offloaded,
  // the sender would outrun a receiving machine as fast as itself, and the
  // datagrams its socket dropped would be reported as the path's loss.
  const bool offload = h.RateKbps != 0;
  const auto data = std::make_unique<proto::DatagramSender>(Payload().first(size - proto::kUDPHeaderSize),
                                                            &peer.Addr, peer.Len, offload);
  const int batch = batchSize(h.RateKbps, size);
  proto::Pacer pacer(h.RateKbps);
  asio::steady_timer timer(sock.get_executor());
  const auto end = Clock::now() + std::chrono::milliseconds(h.DurMs);
  uint64_t seq = 0;
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    // A new test of the same client and port took over: this one just stops.
    if (flow->replaced.load(std::memory_order_relaxed)) co_return;
    const int64_t sentNanos = base::Time::Now().UnixNanos();
    for (int i = 0; i < batch; ++i) {
      proto::UDPHeader{proto::kKindData, seq + i, sentNanos}.PutHeader(data->Header(i));
    }
    if (!co_await sendAll(sock, *data, batch)) co_return;
    if (cfg_.Metrics) cfg_.Metrics->Sent(TestKind::UDP).Add(batch * size);
    seq += batch;
    if (auto wait = pacer.Due(static_cast<int64_t>(batch * size)); wait > wait.zero()) {
      timer.expires_at(std::min(Clock::now() + wait, end));
      co_await timer.async_wait(use_nothrow);
    }
  }
  // The end datagram is the bare header, three times.
  auto end3 = std::make_unique<proto::DatagramSender>(std::span<const uint8_t>{}, &peer.Addr, peer.Len, false);
  for (int i = 0; i < 3; ++i) {
    proto::UDPHeader{proto::kKindEnd, seq, base::Time::Now().UnixNanos()}.PutHeader(end3->Header(i));
  }
  co_await sendAll(sock, *end3, 3);
}

}  // namespace korvane::node
