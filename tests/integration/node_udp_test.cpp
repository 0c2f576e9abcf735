// The native service over UDP against the real korvaned.
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <thread>

#include "node_fixture.h"

namespace korvane::testsupport {
namespace {

using namespace std::chrono_literals;

// What one socket received during a download. The map is ordered, so its last key is the highest
// sequence number, and its counts reveal duplicates as well as gaps.
struct Download {
  std::map<uint64_t, int> data;  // sequence number -> times seen
  std::vector<size_t> sizes;
  std::vector<uint64_t> ends;  // Seq of each end datagram
  int acks = 0;
};

// Collects until three end datagrams have come or a read yields nothing within 3 s. A download
// that was stopped early therefore returns what arrived, with fewer ends, and callers must check
// ends before indexing it.
Download receiveDownload(int fd) {
  Download d;
  SetReadTimeout(fd, 3000ms);
  while (d.ends.size() < 3) {
    auto dg = RecvDatagram(fd);
    if (!dg) break;
    auto h = proto::ParseUDPHeader(*dg);
    if (!h) continue;
    // An Ack gets past ParseUDPHeader too, so it is told apart by its size and content before the
    // kind is looked at.
    if (dg->size() == proto::kAckSize && proto::ParseAck(*dg)) {
      ++d.acks;
    } else if (h->Kind == proto::kKindData) {
      ++d.data[h->Seq];
      d.sizes.push_back(dg->size());
    } else if (h->Kind == proto::kKindEnd) {
      d.ends.push_back(h->Seq);
      EXPECT_EQ(dg->size(), proto::kUDPHeaderSize);
    }
  }
  return d;
}

// The header goes at the front and the rest stays zero, so size must be at least the header's
// size.
std::vector<uint8_t> datagram(uint8_t kind, uint64_t seq, size_t size) {
  std::vector<uint8_t> d(size);
  proto::UDPHeader{kind, seq, 0}.PutHeader(d);
  return d;
}

using NodeUDP = NodeTest;

TEST_F(NodeUDP, HandshakeCarriesPortAndNodeID) {
  auto fd = UdpConnect("127.0.0.1", port);
  auto ack = UdpHandshake(fd.get(), hello(proto::kOpPing, 1000));
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->Status, 0);
  EXPECT_EQ(ack->ObservedPort, port);
  EXPECT_EQ(ack->NodeID, kNodeID);
  // Refusals answer too, each with its status.
  EXPECT_EQ(UdpHandshake(fd.get(), hello(9, 1000))->Status, 1);
  // The same socket is used for all three handshakes: a refusal does not stop the node from
  // answering the next Hello.
  EXPECT_EQ(UdpHandshake(fd.get(), hello(proto::kOpDownload, 0))->Status, 3);
}

TEST_F(NodeUDP, DownloadSendsNumberedDatagramsOfTheBoundedSize) {
  struct Case {
    uint32_t payload;
    size_t size;
    uint32_t rateKbps;
  } cases[] = {// Paced sends go out in offloaded batches of up to 64 KB (20 datagrams
               // at 200 Mbit/s): the receiver still sees single, whole datagrams.
               {1200, 1200, 20000},
               {1200, 1200, 200000},
               {10, 60000, 50000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto fd = UdpConnect("127.0.0.1", port);
    auto ack = UdpHandshake(fd.get(), hello(proto::kOpDownload, 500, c.payload, c.rateKbps));
    ASSERT_TRUE(ack);
    ASSERT_EQ(ack->Status, 0);
    const auto d = receiveDownload(fd.get());
    // Stops here if an end is missing, since ends[0] is read next.
    ASSERT_EQ(d.ends.size(), 3u) << "three end datagrams";
    // An end datagram carries the count of data datagrams in Seq, one more than the last number
    // used. At 20 Mbit/s for 0.5 s that is about 1,041 datagrams of 1200 bytes, numbered 0 to
    // 1040.
    const uint64_t sent = d.ends[0];
    EXPECT_EQ(d.ends, (std::vector<uint64_t>{sent, sent, sent}));
    EXPECT_GT(sent, 10u);
    // Paced on loopback nothing is lost: every number 0..sent-1 exactly once.
    EXPECT_EQ(d.data.size(), sent);
    // As many distinct keys as were sent, with sent - 1 the highest, leaves no room for a gap. The
    // loop below then rules out duplicates.
    EXPECT_EQ(d.data.rbegin()->first, sent - 1);
    for (auto [seq, times] : d.data) EXPECT_EQ(times, 1) << seq;
    for (size_t s : d.sizes) ASSERT_EQ(s, c.size);
  }
}

TEST_F(NodeUDP, UploadGetsOneSummaryThreeTimesAndNeverAgain) {
  auto fd = UdpConnect("127.0.0.1", port);
  auto ack = UdpHandshake(fd.get(), hello(proto::kOpUpload, 5000));
  ASSERT_TRUE(ack);
  ASSERT_EQ(ack->Status, 0);
  for (uint64_t seq = 0; seq < 1000; ++seq) {
    auto d = datagram(proto::kKindData, seq, 1200);
    ASSERT_EQ(send(fd.get(), d.data(), d.size(), 0), 1200);
    // At most 50 datagrams, 60,000 bytes, go out between two pauses. A loss here would break the
    // exact counts checked below.
    if (seq % 50 == 0) std::this_thread::sleep_for(1ms);  // stay within the socket buffers
  }
  // Like the node's own end datagrams, this one carries the number of data datagrams, 1000, while
  // the highest number used is 999.
  const auto end = datagram(proto::kKindEnd, 1000, proto::kUDPHeaderSize);
  send(fd.get(), end.data(), end.size(), 0);
  SetReadTimeout(fd.get(), 2000ms);
  for (int i = 0; i < 3; ++i) {
    auto dg = RecvDatagram(fd.get());
    ASSERT_TRUE(dg) << "summary " << i;
    // The UDP header followed by the summary; the header is skipped before parsing.
    ASSERT_EQ(dg->size(), 56u);
    EXPECT_EQ(proto::ParseUDPHeader(*dg)->Kind, proto::kKindSummary);
    auto sum = proto::ParseSummary(std::span(*dg).subspan(proto::kUDPHeaderSize));
    ASSERT_TRUE(sum);
    // 1000 datagrams of 1200 bytes, headers included.
    EXPECT_EQ(sum->Bytes, 1200000u);
    EXPECT_EQ(sum->Packets, 1000u);
    EXPECT_EQ(sum->HighestSeq, 999u);
  }
  send(fd.get(), end.data(), end.size(), 0);
  // The three copies have been read by now, so anything that arrives within this second would be
  // an answer to the repeated end.
  SetReadTimeout(fd.get(), 1000ms);
  EXPECT_FALSE(RecvDatagram(fd.get())) << "a repeated end gets no answer";
}

TEST_F(NodeUDP, FortyByteHelloMidTestIsAHello) {
  auto fd = UdpConnect("127.0.0.1", port);
  ASSERT_EQ(UdpHandshake(fd.get(), hello(proto::kOpUpload, 5000))->Status, 0);
  // These ten give the flow a count that must be gone after the second Hello; without a restart
  // the summary would report 10 packets.
  for (uint64_t seq = 0; seq < 10; ++seq) {
    auto d = datagram(proto::kKindData, seq, 500);
    send(fd.get(), d.data(), d.size(), 0);
  }
  // A fresh Hello mid-test is answered and starts the flow anew.
  auto again = UdpHandshake(fd.get(), hello(proto::kOpUpload, 5000));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Status, 0);
  // A 41-byte datagram that parses as a Hello but is no MTU probe is test data.
  auto padded = std::vector<uint8_t>(41);
  const auto h = hello(proto::kOpUpload, 5000).Marshal();
  std::copy(h.begin(), h.end(), padded.begin());
  send(fd.get(), padded.data(), padded.size(), 0);
  const auto end = datagram(proto::kKindEnd, 0, proto::kUDPHeaderSize);
  send(fd.get(), end.data(), end.size(), 0);
  // The next datagram has to be the summary. Had the padded Hello been answered, its Ack would
  // have come first and been read here instead.
  auto dg = RecvDatagram(fd.get());
  ASSERT_TRUE(dg);
  ASSERT_EQ(dg->size(), 56u);
  auto sum = proto::ParseSummary(std::span(*dg).subspan(proto::kUDPHeaderSize));
  EXPECT_EQ(sum->Packets, 0u) << "counts restarted with the second Hello; the padded Hello is no data header";
}

TEST_F(NodeUDP, MTUProbePaddedToItsSizeIsAnswered) {
  auto fd = UdpConnect("127.0.0.1", port);
  std::vector<uint8_t> probe(1400);
  // The flag is what makes a Hello longer than its 40 bytes count as a Hello; the rest of the 1400
  // bytes is zero padding.
  const auto h = proto::Hello{proto::kOpPing, proto::kFlagMTUProbe, 0, 0, 0, 0, NewTestID()}.Marshal();
  std::copy(h.begin(), h.end(), probe.begin());
  send(fd.get(), probe.data(), probe.size(), 0);
  auto dg = RecvDatagram(fd.get());
  ASSERT_TRUE(dg);
  auto ack = proto::ParseAck(*dg);
  ASSERT_TRUE(ack);
  // The probe asks for no duration, so its answer is the refusal with status 3. An Ack coming back
  // at all shows that the padded datagram got through.
  EXPECT_EQ(ack->Status, 3);
}

TEST_F(NodeUDP, StrayAndMalformedDatagramsAreDropped) {
  auto fd = UdpConnect("127.0.0.1", port);
  SetReadTimeout(fd.get(), 500ms);
  // In order: an end on a socket that has sent no Hello, a datagram too short for a header,
  // garbage of a Hello's length, and a full-sized datagram of zeros. One read covers all four,
  // since a reply to any of them would show up in it.
  const std::vector<std::vector<uint8_t>> junk = {datagram(proto::kKindEnd, 5, 24),
                                                  {1, 2, 3},
                                                  std::vector<uint8_t>(40, 0xEE),
                                                  std::vector<uint8_t>(1200, 0)};
  for (const auto& d : junk) send(fd.get(), d.data(), d.size(), 0);
  EXPECT_FALSE(RecvDatagram(fd.get()));
  // The node still answers afterwards.
  EXPECT_TRUE(UdpHandshake(fd.get(), hello(proto::kOpPing, 1000)));
}

// Sends without waiting for the Ack, which stays in the socket for receiveDownload to count.
void sendHello(int fd, const proto::Hello& h) {
  const auto bytes = h.Marshal();
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
}

TEST_F(NodeUDP, RepeatedDownloadHelloIsAnsweredButKeepsTheOneSender) {
  auto fd = UdpConnect("127.0.0.1", port);
  auto h = hello(proto::kOpDownload, 1000, 1200, 20000);
  const auto ask = UdpAck(fd.get(), h);
  ASSERT_TRUE(ask && ask->Status == proto::kStatusCookie);
  h.Cookie = ask->Cookie;
  for (int i = 0; i < 5; ++i) sendHello(fd.get(), h);
  const auto d = receiveDownload(fd.get());
  EXPECT_EQ(d.acks, 5);
  ASSERT_EQ(d.ends.size(), 3u);
  // One sender: each number once, at the rate asked for (20 Mbit/s for 1 s).
  EXPECT_EQ(d.data.size(), d.ends[0]);
  for (auto [seq, times] : d.data) ASSERT_EQ(times, 1) << seq;
  EXPECT_LT(d.ends[0] * 1200 * 8, 1.5 * 20e6);
}

// A download streams only toward an address that has shown it receives
// there: a Hello without the cookie, or with one made for another address,
// test or by nobody, gets the one cookie Ack and nothing else.
TEST_F(NodeUDP, DownloadStartsOnlyWithTheCookieOfItsAddressAndTest) {
  auto fd = UdpConnect("127.0.0.1", port);
  auto h = hello(proto::kOpDownload, 60000, 60000);
  const auto ask = UdpAck(fd.get(), h);
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->Status, proto::kStatusCookie);
  EXPECT_NE(ask->Cookie, 0u);
  EXPECT_EQ(ask->ObservedPort, port);
  EXPECT_EQ(ask->NodeID, kNodeID);

  auto otherSock = UdpConnect("127.0.0.1", port);
  const auto otherAsk = UdpAck(otherSock.get(), h);
  ASSERT_TRUE(otherAsk);
  auto otherTest = h;
  otherTest.TestID = NewTestID();
  const auto otherTestAsk = UdpAck(fd.get(), otherTest);
  ASSERT_TRUE(otherTestAsk);
  struct Case {
    const char* name;
    uint64_t cookie;
  } cases[] = {
      {"no cookie", 0},
      {"garbled", ask->Cookie ^ 1},
      {"another socket's", otherAsk->Cookie},
      {"another test's", otherTestAsk->Cookie},
  };
  SetReadTimeout(fd.get(), 300ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.Cookie = c.cookie;
    sendHello(fd.get(), h);
    auto dg = RecvDatagram(fd.get());
    ASSERT_TRUE(dg);
    EXPECT_EQ(dg->size(), proto::kAckSize) << "the size every client reads as an Ack";
    EXPECT_EQ(proto::ParseAck(*dg)->Cookie, ask->Cookie) << "the cookie of this address and test";
    EXPECT_FALSE(RecvDatagram(fd.get())) << "nothing streams";
  }
  h.Cookie = ask->Cookie;
  h.DurMs = 300;
  h.PayloadSize = 1200;
  h.RateKbps = 1000;
  sendHello(fd.get(), h);
  const auto d = receiveDownload(fd.get());
  EXPECT_EQ(d.acks, 1);
  EXPECT_EQ(d.ends.size(), 3u);
  EXPECT_GT(d.data.size(), 0u);
}

// What an address that never sent a Hello of its own could be made to
// receive, on a node that holds no test: every answer is one small datagram
// per datagram that asked for it, 1.5 times its bytes at most (IP and UDP
// headers counted, 28 bytes over IPv4).
TEST_F(NodeUDP, AnswersToUnprovenAddressesStayWithinOneAndAHalfTimes) {
  const auto bare = [&](uint8_t op, uint32_t dur, uint32_t stream = 0, uint16_t flags = 0) {
    auto h = proto::Hello{op, flags, dur, 0, 60000, stream, NewTestID()}.Marshal();
    return std::vector<uint8_t>(h.begin(), h.end());
  };
  const auto padded = [&](size_t size) {
    auto d = bare(proto::kOpPing, 0, 0, proto::kFlagMTUProbe);
    d.resize(size);
    return d;
  };
  const auto end = datagram(proto::kKindEnd, 0, proto::kUDPHeaderSize);
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> sent;
    int summaries;
  } cases[] = {
      {"download", {bare(proto::kOpDownload, 60000)}, 0},
      {"download, stream 16", {bare(proto::kOpDownload, 60000, 16)}, 0},
      {"upload and its end", {bare(proto::kOpUpload, 60000), end, end, end}, 1},
      {"ping and an end", {bare(proto::kOpPing, 60000), end}, 1},
      {"MTU probes", {padded(40), padded(520), padded(1472)}, 0},
      {"unknown op", {bare(9, 1000)}, 0},
      {"no duration", {bare(proto::kOpUpload, 0)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fd = UdpConnect("127.0.0.1", port);
    size_t in = 0, out = 0;
    for (const auto& d : c.sent) {
      ASSERT_EQ(send(fd.get(), d.data(), d.size(), 0), static_cast<ssize_t>(d.size()));
      out += d.size() + 28;
    }
    SetReadTimeout(fd.get(), 300ms);
    int summaries = 0;
    while (auto dg = RecvDatagram(fd.get())) {
      in += dg->size() + 28;
      const auto h = proto::ParseUDPHeader(*dg);
      if (h && h->Kind == proto::kKindSummary && dg->size() == 56) ++summaries;
    }
    EXPECT_GT(in, 0u) << "every case is answered";
    EXPECT_LE(2 * in, 3 * out) << in << " bytes for " << out;
    EXPECT_EQ(summaries, c.summaries);
  }
}

TEST_F(NodeUDP, ANewTestOnTheSameSocketStopsTheRunningDownload) {
  auto fd = UdpConnect("127.0.0.1", port);
  ASSERT_EQ(UdpHandshake(fd.get(), hello(proto::kOpDownload, 1000, 1200, 5000))->Status, 0);
  sendHello(fd.get(), hello(proto::kOpUpload, 5000));
  // No end datagrams are expected, so this returns only after 3 s of silence, well past the second
  // the download would have lasted.
  const auto d = receiveDownload(fd.get());
  EXPECT_EQ(d.acks, 1) << "the upload's Ack";
  EXPECT_TRUE(d.ends.empty()) << "the download stopped without its end datagrams";
  EXPECT_LT(d.data.size(), 100u) << "5 Mbit/s for 1 s would be 520 datagrams";
}

TEST_F(NodeUDP, LiveSendersOfAGroupStopAtItsStreamLimit) {
  constexpr int kStreams = 16;
  // Any number of sockets may claim stream 0 of one group: the senders they
  // get are capped all the same.
  std::vector<Fd> socks;
  // Runs once more than the limit: sockets 0 to 15 are accepted and number 16 is told busy. The
  // vector keeps the earlier sockets open, and the 1 s downloads must still be running when the
  // last one asks.
  for (int i = 0; i <= kStreams; ++i) {
    socks.push_back(UdpConnect("127.0.0.1", port));
    const auto ack = UdpHandshake(socks.back().get(), hello(proto::kOpDownload, 1000, 1200, 1000));
    ASSERT_TRUE(ack) << i;
    EXPECT_EQ(ack->Status, i < kStreams ? proto::kStatusAccepted : proto::kStatusBusy) << i;
  }
  // Once the senders end their places are free again.
  EXPECT_EQ(receiveDownload(socks.front().get()).ends.size(), 3u);
  // The end datagrams of the first sender do not prove that its place has been given back yet, and
  // the others started slightly later, so the node gets a moment before the next request.
  std::this_thread::sleep_for(200ms);
  auto next = UdpConnect("127.0.0.1", port);
  EXPECT_EQ(UdpHandshake(next.get(), hello(proto::kOpDownload, 500, 1200, 1000))->Status, 0);
}

}  // namespace
}  // namespace korvane::testsupport
