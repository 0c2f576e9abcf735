// The read loop of a UDP socket: datagrams in batches (recvmmsg), each handed
// to the UDP test service on this task, one after another.
#include <sys/socket.h>

#include <cerrno>
#include <unordered_map>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "node/conntrack.h"
#include "node/net_util.h"
#include "node/orig_dst.h"
#include "node/server.h"

namespace korvane::node {
namespace {

constexpr int kBatch = 64;
// The service reads only frame headers (a Hello is the longest, 40 bytes); the
// kernel reports each datagram's real length through MSG_TRUNC.
constexpr size_t kHeadBytes = kUDPHeadBytes;
constexpr size_t kControlBytes = 1024;
// Consecutive full batches before the loop lets other tasks run.
constexpr int kBatchesPerYield = 8;

struct RecvBatch {
  std::array<mmsghdr, kBatch> msgs{};
  std::array<iovec, kBatch> iov{};
  std::array<std::array<uint8_t, kHeadBytes>, kBatch> head{};
  std::array<sockaddr_storage, kBatch> addr{};
  std::vector<uint8_t> control;

  explicit RecvBatch(bool withControl) : control(withControl ? kBatch * kControlBytes : 0) {}

  // The kernel overwrites the lengths; set them again before each receive.
  void reset() {
    for (int i = 0; i < kBatch; ++i) {
      iov[i] = {head[i].data(), kHeadBytes};
      auto& h = msgs[i].msg_hdr;
      h = {};
      h.msg_name = &addr[i];
      h.msg_namelen = sizeof(sockaddr_storage);
      h.msg_iov = &iov[i];
      h.msg_iovlen = 1;
      if (!control.empty()) {
        h.msg_control = control.data() + i * kControlBytes;
        h.msg_controllen = kControlBytes;
      }
    }
  }
};

}  // namespace

// What the capture socket's loop knows of the ports its clients aimed at: the
// capture port itself means "cannot tell" (0) unless conntrack knows of a
// redirect. Conntrack is asked for each Hello, on a task of its own so that
// the loop reads on meanwhile; the answer is kept per sender for the
// datagrams that follow. Used on the loop's thread only.
struct captureState {
  static constexpr int kMaxPending = 64;
  std::unordered_map<FlowKey, uint16_t, FlowKeyHash> ports;
  int pending = 0;

  void remember(const FlowKey& key, uint16_t port) {
    if (ports.size() >= kMaxFlows) ports.clear();
    ports[key] = port;
  }
  uint16_t known(const FlowKey& key) const {
    const auto it = ports.find(key);
    return it == ports.end() ? 0 : it->second;
  }
};

asio::awaitable<void> Server::resolveCaptured(std::shared_ptr<udp::socket> sock, UDPPeer peer,
                                              sockaddr_storage dst, std::array<uint8_t, kUDPHeadBytes> head,
                                              size_t len, std::shared_ptr<captureState> st) {
  auto orig = co_await origPortLookup_(dst, peer.Addr);
  const uint16_t capturePort = PortOf(dst);
  const uint16_t port = orig && *orig != capturePort ? *orig : 0;
  st->remember(FlowKey::Of(peer, 0), port);
  --st->pending;
  if (closed_) co_return;
  handleUDPPacket(*sock, peer, port, std::span<const uint8_t>(head).first(std::min(len, head.size())), len);
}

// The port of one captured datagram when it is known now; nothing when a
// conntrack query has been started and will hand the datagram on itself.
std::optional<uint16_t> Server::capturedPort(const std::shared_ptr<udp::socket>& sock, const UDPPeer& peer,
                                             const sockaddr_storage& dst, std::span<const uint8_t> head,
                                             size_t len, const std::shared_ptr<captureState>& st) {
  const uint16_t seen = PortOf(dst);
  if (seen != cfg_.CapturePort) return seen;
  // The capture sockets are one per family, so sender and destination match.
  if (peer.Addr.ss_family != dst.ss_family) return 0;
  const auto key = FlowKey::Of(peer, 0);
  const bool hello = len >= proto::kHelloSize && head.size() >= proto::kHelloSize && proto::ParseHello(head);
  // Beyond the pending bound a flood of Hellos is served as "cannot tell".
  if (!hello || st->pending >= captureState::kMaxPending) return st->known(key);
  ++st->pending;
  std::array<uint8_t, kUDPHeadBytes> copy{};
  std::copy(head.begin(), head.end(), copy.begin());
  spawn(sock->get_executor(), resolveCaptured(sock, peer, dst, copy, len, st));
  return std::nullopt;
}

asio::awaitable<void> Server::udpLoop(std::shared_ptr<udp::socket> sock, uint16_t port, bool capture) {
  auto batch = std::make_unique<RecvBatch>(capture);
  const auto captured = capture ? std::make_shared<captureState>() : nullptr;
  const int fd = sock->native_handle();
  for (int full = 0;;) {
    batch->reset();
    const int n = ::recvmmsg(fd, batch->msgs.data(), kBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
    if (n <= 0) {
      if (closed_) co_return;
      full = 0;
      auto [ec] = co_await sock->async_wait(udp::socket::wait_read, use_nothrow);
      if (ec && (closed_ || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor))
        co_return;
      continue;
    }
    for (int i = 0; i < n; ++i) {
      const auto& h = batch->msgs[i].msg_hdr;
      const size_t len = batch->msgs[i].msg_len;
      const std::span<const uint8_t> head(batch->head[i].data(), std::min(len, kHeadBytes));
      UDPPeer peer;
      peer.Addr = batch->addr[i];
      peer.Len = h.msg_namelen;
      uint16_t observed = port;
      if (capture) {
        auto dst = origDstFromOOB({static_cast<const uint8_t*>(h.msg_control), h.msg_controllen});
        if (!dst) continue;
        const auto known = capturedPort(sock, peer, *dst, head, len, captured);
        if (!known) continue;
        observed = *known;
      }
      handleUDPPacket(*sock, peer, observed, head, len);
    }
    if (n == kBatch && ++full == kBatchesPerYield) {
      full = 0;
      co_await asio::post(sock->get_executor(), asio::use_awaitable);
    }
  }
}

}  // namespace korvane::node
