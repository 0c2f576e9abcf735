#pragma once
// Numbered test datagrams of one size, each its own header followed by the
// same body bytes, handed to the kernel in as few calls as it takes: one
// sendmsg per batch with UDP segmentation offload (the kernel, or the card,
// cuts it into the datagrams) where the kernel offers it, else one sendmmsg.
// The wire carries the same datagrams either way.

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "proto/frames.h"

namespace korvane::proto {

class DatagramSender {
 public:
  static constexpr int kMaxBatch = 64;

  // `to` is the peer of an unconnected socket (nullptr when connected).
  // `segment` false never tries the offload (tests compare both ways).
  DatagramSender(std::span<const uint8_t> body, const sockaddr_storage* to, socklen_t toLen,
                 bool segment = true);
  DatagramSender(const DatagramSender&) = delete;
  DatagramSender& operator=(const DatagramSender&) = delete;

  // The header bytes of datagram i of the next Send.
  std::span<uint8_t, kUDPHeaderSize> Header(int i) { return headers_[static_cast<size_t>(i)]; }
  size_t DatagramSize() const { return kUDPHeaderSize + body_.size(); }

  // Sends datagrams [from, from + n) of the prepared headers without
  // blocking: how many went out, or -1 with errno (EAGAIN when the socket
  // buffer is full). Falls back to sendmmsg for good when the offload is
  // refused (an old kernel, a datagram larger than the path's MTU).
  int Send(int fd, int from, int n);
  bool Segmenting() const { return segment_; }

 private:
  int sendSegmented(int fd, int from, int n);
  int sendEach(int fd, int from, int n);

  std::span<const uint8_t> body_;
  const sockaddr_storage* to_;
  socklen_t toLen_;
  bool segment_;
  int perCall_;  // datagrams one segmented send may carry
  std::array<std::array<uint8_t, kUDPHeaderSize>, kMaxBatch> headers_{};
  std::array<std::array<iovec, 2>, kMaxBatch> iov_{};
  std::array<mmsghdr, kMaxBatch> msgs_{};
  std::array<iovec, 2 * kMaxBatch> flat_{};
};

}  // namespace korvane::proto
