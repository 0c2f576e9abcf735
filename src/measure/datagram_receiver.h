#pragma once
// The datagrams of a UDP download as the kernel hands them over, in batches
// (recvmmsg). With receive offload, where the kernel offers it, one message
// holds several datagrams of one size back to back and the segment size
// tells them apart: every datagram is still seen with its own header and
// length. Without it each message is one datagram of which only the head is
// copied (MSG_TRUNC still reports the full length). Each datagram carries
// the kernel's arrival stamp of its message.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvane::measure {

class DatagramReceiver {
 public:
  struct Datagram {
    std::span<const uint8_t> Head;  // the first bytes (at least the header, when it has one)
    int64_t Length = 0;             // the whole datagram's length
    int64_t ArrivalNanos = 0;       // Unix nanoseconds; 0 when the kernel gave none
  };

  // `coalesce` false never asks for receive offload (tests compare both ways).
  explicit DatagramReceiver(int fd, bool coalesce = true);
  DatagramReceiver(const DatagramReceiver&) = delete;
  DatagramReceiver& operator=(const DatagramReceiver&) = delete;

  // Takes what is waiting without blocking: how many datagrams Datagrams()
  // now holds, or -1 with errno (EAGAIN when nothing is waiting).
  int Receive();
  std::span<const Datagram> Datagrams() const { return got_; }
  bool Coalescing() const { return coalesce_; }

 private:
  void split(size_t message, size_t length);

  int fd_;
  bool coalesce_;
  size_t messages_;     // per receive
  size_t bufferBytes_;  // per message
  std::vector<uint8_t> buffers_;
  std::vector<uint8_t> control_;
  std::vector<iovec> iov_;
  std::vector<mmsghdr> msgs_;
  std::vector<Datagram> got_;
};

}  // namespace korvane::measure
