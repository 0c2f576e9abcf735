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
constexpr size_t kHeadBytes = 64;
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

using PortCache = std::unordered_map<FlowKey, uint16_t, FlowKeyHash>;

// The port a captured datagram's client aimed at. The capture port itself
// means "cannot tell" (0) unless conntrack knows of a redirect: asked for each
// Hello, the answer is kept per sender for the datagrams that follow.
uint16_t capturedPort(const sockaddr_in& dst, const UDPPeer& peer, std::span<const uint8_t> head, size_t len,
                      uint16_t capturePort, PortCache& cache) {
  const uint16_t seen = ntohs(dst.sin_port);
  if (seen != capturePort) return seen;
  if (peer.Addr.ss_family != AF_INET) return 0;
  const auto key = FlowKey::Of(peer, 0);
  if (len >= proto::kHelloSize && proto::ParseHello(head)) {
    auto orig = conntrackOrigPort(dst, reinterpret_cast<const sockaddr_in&>(peer.Addr));
    const uint16_t p = orig && *orig != capturePort ? *orig : 0;
    if (cache.size() >= kMaxFlows) cache.clear();
    cache[key] = p;
    return p;
  }
  const auto it = cache.find(key);
  return it == cache.end() ? 0 : it->second;
}

}  // namespace

asio::awaitable<void> Server::udpLoop(std::shared_ptr<udp::socket> sock, uint16_t port, bool capture) {
  auto batch = std::make_unique<RecvBatch>(capture);
  PortCache capturedPorts;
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
        observed = capturedPort(*dst, peer, head, len, port, capturedPorts);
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
