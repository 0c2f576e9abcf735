// The native test service over UDP: Hellos, flows, uploads and the flow reaper.
#include <sys/socket.h>

#include <boost/asio/steady_timer.hpp>

#include "base/time.h"
#include "node/clamp.h"
#include "node/net_util.h"
#include "node/server.h"

namespace korvane::node {
namespace {

// A Hello is exactly 40 bytes, or a path-MTU probe padded to the size tried;
// `head` holds the datagram's first bytes and `len` its real length.
std::optional<proto::Hello> udpHello(std::span<const uint8_t> head, size_t len) {
  if (len < proto::kHelloSize || head.size() < proto::kHelloSize) return std::nullopt;
  if (len == proto::kHelloSize) return proto::UDPHello(head.first(proto::kHelloSize));
  auto h = proto::ParseHello(head);
  if (h && h->Op == proto::kOpPing && h->Flags == proto::kFlagMTUProbe) return *h;
  return std::nullopt;
}

void sendTo(int fd, const UDPPeer& peer, std::span<const uint8_t> bytes) {
  // Errors are ignored: the client repeats what it misses.
  ::sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&peer.Addr),
           peer.Len);
}

void sendSummary(int fd, const UDPPeer& peer, const proto::Summary& s) {
  std::array<uint8_t, proto::kUDPHeaderSize + proto::kSummarySize> dgram{};
  proto::UDPHeader{proto::kKindSummary, 0, base::Time::Now().UnixNanos()}.PutHeader(dgram);
  const auto body = s.Marshal();
  std::copy(body.begin(), body.end(), dgram.begin() + proto::kUDPHeaderSize);
  for (int i = 0; i < 3; ++i) sendTo(fd, peer, dgram);
}

}  // namespace

void Server::handleUDPPacket(udp::socket& sock, const UDPPeer& peer, uint16_t port,
                             std::span<const uint8_t> head, size_t len) {
  if (port != 0 && cfg_.Reserved.Contains(port)) return;
  if (auto hello = udpHello(head, len)) {
    startUDPFlow(sock, peer, port, *hello);
    return;
  }
  std::shared_ptr<udpFlow> flow;
  {
    std::lock_guard lock(mu_);
    auto it = flows_.find(FlowKey::Of(peer, port));
    if (it == flows_.end()) return;
    flow = it->second;
  }
  auto header = proto::ParseUDPHeader(head);
  if (!header) return;
  if (auto summary = flow->Record(*header, len, FlowClock::now()))
    sendSummary(sock.native_handle(), peer, *summary);
}

void Server::startUDPFlow(udp::socket& sock, const UDPPeer& peer, uint16_t port, const proto::Hello& hello) {
  auto [h, status] = clamp(hello, cfg_);
  const auto dur = std::chrono::milliseconds(h.DurMs);
  // The claim is never released: it lapses at the end of its lifetime.
  if (status == proto::kStatusAccepted && h.Op != proto::kOpPing &&
      !lease_.acquire(h.TestID, dur + std::chrono::seconds(20))) {
    status = proto::kStatusBusy;
  }
  sendTo(sock.native_handle(), peer, ack(status, port).Marshal());
  if (status != proto::kStatusAccepted) return;

  auto flow = std::make_shared<udpFlow>();
  flow->lastSeen = flow->start = FlowClock::now();
  flow->op = h.Op;
  {
    std::lock_guard lock(mu_);
    storeFlow(flows_, FlowKey::Of(peer, port), std::move(flow));
  }
  if (h.Op != proto::kOpDownload) return;
  // The sender gets its own socket object on a duplicate descriptor, so that
  // it never shares an Asio object with this read loop.
  const int fd = ::dup(sock.native_handle());
  if (fd < 0) return;
  boost::system::error_code ec;
  const auto protocol = sock.local_endpoint(ec).protocol();
  udp::socket sender(nextIO());
  sender.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  auto ex = sender.get_executor();
  spawn(ex, udpSend(std::move(sender), peer, h));
}

asio::awaitable<void> Server::reapFlows() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!closed_) {
    timer.expires_after(kReapEvery);
    auto [ec] = co_await timer.async_wait(use_nothrow);
    if (ec) co_return;
    std::lock_guard lock(mu_);
    reapStale(flows_, FlowClock::now());
  }
}

}  // namespace korvane::node
