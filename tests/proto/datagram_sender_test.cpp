/*
 * Sends one full batch over loopback and reads it back, for several datagram sizes, with and
 * without the segmentation offload, and with the target given by address or by connect. The sender
 * shares one body across the batch and keeps a header for each datagram. Everything is sent before
 * anything is read, so the receiving socket has to hold the batch.
 */
#include "proto/datagram_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace korvane::proto {
namespace {

struct Socket {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ~Socket() { ::close(fd); }
};

// Port 0 lets the kernel choose a free port, and getsockname reads it back for the sender. `len`
// is set to the address length.
sockaddr_storage boundLoopback(int fd, socklen_t& len) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  len = sizeof a;
  sockaddr_storage out{};
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&out), &len);
  return out;
}

// Two datagrams must fit in 65000 bytes for the offload: 1200 * 2 = 2400 does, 40000 * 2 = 80000
// does not, so that case falls back to plain sends.
struct Case {
  size_t size;   // whole datagram
  bool segment;  // try the offload
  bool connected;
};

class DatagramSenderTest : public testing::TestWithParam<Case> {};

// Whatever way the batch leaves, the receiver sees the same datagrams: each
// on its own, of the full size, with its own header and the shared body.
TEST_P(DatagramSenderTest, EveryDatagramArrivesWholeAndInOrder) {
  const Case c = GetParam();
  Socket rx, tx;
  // 8 MiB. Forcing the size past the system limit needs a privilege; the result is not checked, so
  // without it the default buffer stays.
  const int big = 8 << 20;
  ::setsockopt(rx.fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
  socklen_t len = 0;
  const sockaddr_storage to = boundLoopback(rx.fd, len);
  if (c.connected) {
    ASSERT_EQ(::connect(tx.fd, reinterpret_cast<const sockaddr*>(&to), len), 0);
  }

  // A case of just the header size gives an empty body.
  std::vector<uint8_t> body(c.size - kUDPHeaderSize);
  // The bytes repeat only after 256 positions, so a shifted body shows up in the comparison.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
  DatagramSender out(body, c.connected ? nullptr : &to, len, c.segment);
  constexpr int kCount = DatagramSender::kMaxBatch;
  for (int i = 0; i < kCount; ++i) UDPHeader{kKindData, 1000u + i, 42}.PutHeader(out.Header(i));
  // A send may take only part of the batch, so the next one resumes at the first unsent datagram.
  for (int sent = 0; sent < kCount;) {
    const int n = out.Send(tx.fd, sent, kCount - sent);
    ASSERT_GT(n, 0) << std::strerror(errno);
    sent += n;
  }
  // The offload is taken whenever more than one datagram fits in a send.
  EXPECT_EQ(out.Segmenting(), c.segment && c.size * 2 <= 65000);

  std::vector<uint8_t> buf(65536);
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    pollfd p{rx.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    const ssize_t n = ::recv(rx.fd, buf.data(), buf.size(), 0);
    ASSERT_EQ(n, static_cast<ssize_t>(c.size));
    const auto h = ParseUDPHeader(std::span(buf).first(kUDPHeaderSize));
    ASSERT_TRUE(h);
    // Consecutive numbers from 1000 show both the order and that no header was reused.
    EXPECT_EQ(h->Seq, 1000u + i);
    EXPECT_EQ(h->SentNanos, 42);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), buf.begin() + kUDPHeaderSize));
  }
  EXPECT_EQ(::recv(rx.fd, buf.data(), buf.size(), MSG_DONTWAIT), -1) << "no datagram beyond the batch";
}

INSTANTIATE_TEST_SUITE_P(Ways, DatagramSenderTest,
                         testing::Values(Case{1200, true, false}, Case{1200, false, false},
                                         Case{1200, true, true}, Case{kUDPHeaderSize, true, true},
                                         Case{40000, true, false}, Case{1500, true, true}));

}  // namespace
}  // namespace korvane::proto
