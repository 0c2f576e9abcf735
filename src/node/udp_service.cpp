// The native test service over UDP: Hellos, flows, uploads and the flow reaper.
#include <sys/socket.h>

#include <boost/asio/steady_timer.hpp>

#include "base/time.h"
#include "node/clamp.h"
#include "node/flow_admit.h"
#include "node/metrics.h"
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

void sendSummary(int fd, const UDPPeer& peer, const summaryReply& reply) {
  std::array<uint8_t, proto::kUDPHeaderSize + proto::kSummarySize> dgram{};
  proto::UDPHeader{proto::kKindSummary, 0, base::Time::Now().UnixNanos()}.PutHeader(dgram);
  const auto body = reply.Summary.Marshal();
  std::copy(body.begin(), body.end(), dgram.begin() + proto::kUDPHeaderSize);
  for (int i = 0; i < reply.Copies; ++i) sendTo(fd, peer, dgram);
}

// Every answer to a Hello is one 48-byte Ack: it never sends an unproven
// address more than 3/2 of the 40-byte Hello it answers.
constexpr size_t kIPv4UDP = 28;
static_assert(2 * (proto::kAckSize + kIPv4UDP) <= 3 * (proto::kHelloSize + kIPv4UDP));

}  // namespace

void Server::handleUDPPacket(udp::socket& sock, const UDPPeer& peer, uint16_t port,
                             std::span<const uint8_t> head, size_t len) {
  if (port != 0 && cfg_.Reserved.Contains(port)) {
    if (cfg_.Metrics) cfg_.Metrics->Refused(Refusal::Reserved);
    return;
  }
  if (auto hello = udpHello(head, len)) {
    startUDPFlow(sock, peer, port, *hello, len);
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
  if (cfg_.Metrics && header->Kind == proto::kKindData) cfg_.Metrics->Received(TestKind::UDP).Add(len);
  if (auto summary = flow->Record(*header, len, wireOverhead(peer), FlowClock::now()))
    sendSummary(sock.native_handle(), peer, *summary);
}

void Server::startUDPFlow(udp::socket& sock, const UDPPeer& peer, uint16_t port, const proto::Hello& hello,
                          size_t len) {
  auto [h, status] = clamp(hello, cfg_);
  Refusal why = ClampRefusal(status);
  // A download sends far more than it receives: it starts only for a peer
  // that echoes the cookie, which reaches nobody but the owner of the
  // address. Until then it gets the cookie and takes no lease.
  if (status == proto::kStatusAccepted && h.Op == proto::kOpDownload &&
      !cookies_.Valid(peer, h.TestID, hello.Cookie)) {
    auto ask = ack(proto::kStatusCookie, port);
    ask.Cookie = cookies_.Make(peer, h.TestID);
    sendTo(sock.native_handle(), peer, ask.Marshal());
    return;
  }
  const auto dur = std::chrono::milliseconds(h.DurMs);
  // The claim is never released: it lapses at the end of its lifetime.
  if (status == proto::kStatusAccepted && h.Op != proto::kOpPing &&
      !lease_.acquire(h.TestID, dur + cfg_.Deadlines.TestGrace)) {
    status = proto::kStatusBusy;
    why = Refusal::Busy;
  }
  std::shared_ptr<udpFlow> sender;
  if (status == proto::kStatusAccepted) {
    // The flow starts with the Hello received and its Ack sent; only a
    // download has proven its address (by its cookie).
    const size_t overhead = wireOverhead(peer);
    sendBudget budget{len + overhead, proto::kAckSize + overhead, h.Op == proto::kOpDownload};
    std::lock_guard lock(mu_);
    auto admitted = admitFlow(flows_, liveSenders_, FlowKey::Of(peer, port), h, budget, cfg_.MaxStreams,
                              FlowClock::now());
    status = admitted.Status;
    sender = std::move(admitted.Sender);
    if (status != proto::kStatusAccepted) why = Refusal::Limits;
  }
  sendTo(sock.native_handle(), peer, ack(status, port).Marshal());
  // A repeated Hello of a running download is answered, but is no test of its own.
  if (auto* m = cfg_.Metrics) {
    if (status != proto::kStatusAccepted) {
      m->Refused(why);
    } else if (sender || h.Op != proto::kOpDownload) {
      m->Served(TestKind::UDP, h.Op);
    }
  }
  if (!sender) return;
  // The sender gets its own socket object on a duplicate descriptor, so that
  // it never shares an Asio object with this read loop.
  const int fd = ::dup(sock.native_handle());
  boost::system::error_code ec;
  const auto protocol = sock.local_endpoint(ec).protocol();
  udp::socket out(nextIO());
  if (fd >= 0) out.assign(protocol, fd, ec);
  if (fd < 0 || ec) {
    if (fd >= 0) ::close(fd);
    senderEnded(*sender, h.TestID);
    return;
  }
  auto ex = out.get_executor();
  spawn(ex, udpSend(std::move(out), peer, h, std::move(sender)));
}

void Server::senderEnded(udpFlow& flow, uint64_t testID) {
  flow.sending.store(false, std::memory_order_relaxed);
  std::lock_guard lock(mu_);
  liveSenders_.Release(testID);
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
