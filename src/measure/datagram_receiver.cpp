#include "measure/datagram_receiver.h"

#include <netinet/in.h>
#include <netinet/udp.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#ifndef UDP_GRO
#define UDP_GRO 104
#endif

namespace korvane::measure {
namespace {

// Offload: a message holds up to 64 KiB of datagrams, so fewer of them per
// call (2 MiB in all). Without: many one-datagram messages, of which only the
// head is read.
constexpr size_t kCoalescedMessages = 32;
constexpr size_t kCoalescedBytes = 65536;
constexpr size_t kPlainMessages = 64;
constexpr size_t kHeadBytes = 64;  // the 24-byte header and some spare
constexpr size_t kControlBytes = CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(int));

}  // namespace

DatagramReceiver::DatagramReceiver(int fd, bool coalesce) : fd_(fd) {
  const int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  coalesce_ = coalesce && setsockopt(fd_, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
  messages_ = coalesce_ ? kCoalescedMessages : kPlainMessages;
  bufferBytes_ = coalesce_ ? kCoalescedBytes : kHeadBytes;
  buffers_.resize(messages_ * bufferBytes_);
  control_.resize(messages_ * kControlBytes);
  iov_.resize(messages_);
  msgs_.resize(messages_);
  // A coalesced message holds at most 64 datagrams.
  got_.reserve(coalesce_ ? messages_ * 64 : messages_);
}

int DatagramReceiver::Receive() {
  for (size_t i = 0; i < messages_; ++i) {
    iov_[i] = {.iov_base = buffers_.data() + i * bufferBytes_, .iov_len = bufferBytes_};
    msghdr& h = msgs_[i].msg_hdr;
    h = {};
    h.msg_iov = &iov_[i];
    h.msg_iovlen = 1;
    h.msg_control = control_.data() + i * kControlBytes;
    h.msg_controllen = kControlBytes;
  }
  const int flags = MSG_DONTWAIT | (coalesce_ ? 0 : MSG_TRUNC);
  const int n = ::recvmmsg(fd_, msgs_.data(), static_cast<unsigned>(messages_), flags, nullptr);
  got_.clear();
  for (int i = 0; i < n; ++i) split(static_cast<size_t>(i), msgs_[static_cast<size_t>(i)].msg_len);
  return n < 0 ? -1 : static_cast<int>(got_.size());
}

// The datagrams of one message, each with the message's arrival stamp.
void DatagramReceiver::split(size_t message, size_t length) {
  msghdr& h = msgs_[message].msg_hdr;
  int64_t arrival = 0;
  size_t segment = length;
  for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec ts{};
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      arrival = int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
    } else if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
      int size = 0;
      std::memcpy(&size, CMSG_DATA(c), sizeof size);
      if (size > 0) segment = static_cast<size_t>(size);
    }
  }
  const uint8_t* base = buffers_.data() + message * bufferBytes_;
  if (!coalesce_ || length == 0) {
    got_.push_back({{base, std::min(length, bufferBytes_)}, static_cast<int64_t>(length), arrival});
    return;
  }
  // The kernel cuts no datagram: only the last one may be shorter.
  const size_t copied = std::min(length, bufferBytes_);
  for (size_t at = 0; at < copied; at += segment) {
    const size_t len = std::min(segment, copied - at);
    got_.push_back({{base + at, std::min(len, kHeadBytes)}, static_cast<int64_t>(len), arrival});
  }
}

}  // namespace korvane::measure
