#include "measure/datagram_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "proto/datagram_sender.h"
#include "proto/frames.h"

namespace korvane::measure {
namespace {

struct Socket {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ~Socket() { ::close(fd); }
};

// A receiver on loopback and a sender connected to it.
struct Pair {
  Socket rx, tx;
  Pair() {
    const int big = 8 << 20;
    ::setsockopt(rx.fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(rx.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(rx.fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::connect(tx.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
};

// Sends the data datagrams numbered `seqs` (one segmented batch where the
// kernel offers it), then an end datagram.
void sendNumbered(int fd, const std::vector<uint64_t>& seqs, size_t size) {
  const std::vector<uint8_t> body(size - proto::kUDPHeaderSize, 0xA5);
  proto::DatagramSender out(body, nullptr, 0);
  for (size_t i = 0; i < seqs.size(); ++i)
    proto::UDPHeader{proto::kKindData, seqs[i], 7}.PutHeader(out.Header(static_cast<int>(i)));
  const int count = static_cast<int>(seqs.size());
  for (int sent = 0; sent < count;) {
    const int n = out.Send(fd, sent, count - sent);
    ASSERT_GT(n, 0);
    sent += n;
  }
  std::array<uint8_t, proto::kUDPHeaderSize> end{};
  proto::UDPHeader{proto::kKindEnd, 99, 7}.PutHeader(end);
  ASSERT_EQ(::send(fd, end.data(), end.size(), 0), static_cast<ssize_t>(end.size()));
}

class DatagramReceiverTest : public testing::TestWithParam<bool> {};

// With or without receive offload, every datagram is seen alone: its own
// sequence number (gaps kept, as loss must be counted exactly), its own
// length, the end datagram after the data, and an arrival stamp.
TEST_P(DatagramReceiverTest, SeesEachDatagramWithItsOwnHeaderAndLength) {
  const bool coalesce = GetParam();
  Pair p;
  DatagramReceiver in(p.rx.fd, coalesce);
  EXPECT_EQ(in.Coalescing(), coalesce);
  std::vector<uint64_t> seqs;
  for (uint64_t s = 0; s < 48; ++s) {
    if (s != 10 && s != 30) seqs.push_back(s);  // two lost on the way
  }
  constexpr size_t kSize = 1200;
  sendNumbered(p.tx.fd, seqs, kSize);

  std::vector<uint64_t> seen;
  bool ended = false, together = false;
  while (!ended) {
    pollfd pf{p.rx.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&pf, 1, 2000), 1) << "the end datagram never came";
    const int n = in.Receive();
    ASSERT_GT(n, 0);
    const auto got = in.Datagrams();
    for (size_t i = 0; i < got.size(); ++i) {
      const auto& d = got[i];
      EXPECT_GT(d.ArrivalNanos, 0);
      const auto h = proto::ParseUDPHeader(d.Head);
      ASSERT_TRUE(h);
      if (h->Kind == proto::kKindEnd) {
        EXPECT_EQ(d.Length, static_cast<int64_t>(proto::kUDPHeaderSize));
        EXPECT_EQ(i + 1, got.size()) << "nothing after the end datagram";
        ended = true;
        continue;
      }
      EXPECT_EQ(d.Length, static_cast<int64_t>(kSize));
      seen.push_back(h->Seq);
      // Back to back in one buffer: the kernel handed them over as one message.
      if (i > 0 && d.Head.data() == got[i - 1].Head.data() + kSize) together = true;
    }
  }
  EXPECT_EQ(seen, seqs);
  EXPECT_EQ(together, coalesce) << "offload on: several datagrams per message; off: one";
}

INSTANTIATE_TEST_SUITE_P(Offload, DatagramReceiverTest, testing::Bool());

}  // namespace
}  // namespace korvane::measure
