#include "proto/datagram_sender.h"

#include <netinet/in.h>
#include <netinet/udp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif

namespace korvane::proto {
namespace {

// One segmented send stays below the 64 KiB a single IP packet may carry
// before the kernel cuts it.
constexpr size_t kMaxSegmentedBytes = 65000;

// The errors with which a kernel refuses the offload itself (too old, a
// device without it, a segment larger than the path's MTU), as opposed to
// a full socket buffer or a peer gone.
bool offloadRefused(int err) {
  return err == EINVAL || err == EIO || err == EOPNOTSUPP || err == ENOPROTOOPT || err == EMSGSIZE;
}

}  // namespace

DatagramSender::DatagramSender(std::span<const uint8_t> body, const sockaddr_storage* to, socklen_t toLen,
                               bool segment)
    : body_(body), to_(to), toLen_(to ? toLen : 0) {
  perCall_ = static_cast<int>(std::min<size_t>(kMaxBatch, kMaxSegmentedBytes / DatagramSize()));
  segment_ = segment && perCall_ >= 2;
  for (size_t i = 0; i < kMaxBatch; ++i) {
    iov_[i][0] = {headers_[i].data(), headers_[i].size()};
    iov_[i][1] = {const_cast<uint8_t*>(body_.data()), body_.size()};
    msghdr& h = msgs_[i].msg_hdr;
    h = {};
    h.msg_name = const_cast<sockaddr_storage*>(to_);
    h.msg_namelen = toLen_;
    h.msg_iov = iov_[i].data();
    h.msg_iovlen = body_.empty() ? 1 : 2;
  }
}

int DatagramSender::Send(int fd, int from, int n) {
  return segment_ ? sendSegmented(fd, from, n) : sendEach(fd, from, n);
}

int DatagramSender::sendEach(int fd, int from, int n) {
  return ::sendmmsg(fd, msgs_.data() + from, static_cast<unsigned>(n), MSG_DONTWAIT);
}

int DatagramSender::sendSegmented(int fd, int from, int n) {
  alignas(cmsghdr) std::array<uint8_t, CMSG_SPACE(sizeof(uint16_t))> control{};
  const auto size = static_cast<uint16_t>(DatagramSize());
  int sent = 0;
  while (sent < n) {
    const int count = std::min(perCall_, n - sent);
    size_t used = 0;
    for (int i = 0; i < count; ++i) {
      const auto& pair = iov_[static_cast<size_t>(from + sent + i)];
      flat_[used++] = pair[0];
      if (!body_.empty()) flat_[used++] = pair[1];
    }
    msghdr h{};
    h.msg_name = const_cast<sockaddr_storage*>(to_);
    h.msg_namelen = toLen_;
    h.msg_iov = flat_.data();
    h.msg_iovlen = used;
    h.msg_control = control.data();
    h.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&h);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    std::memcpy(CMSG_DATA(c), &size, sizeof size);
    if (::sendmsg(fd, &h, MSG_DONTWAIT) >= 0) {
      sent += count;
      continue;
    }
    if (offloadRefused(errno)) {
      segment_ = false;
      const int rest = sendEach(fd, from + sent, n - sent);
      return rest < 0 ? (sent > 0 ? sent : -1) : sent + rest;
    }
    return sent > 0 ? sent : -1;
  }
  return sent;
}

}  // namespace korvane::proto
