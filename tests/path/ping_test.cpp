/*
 * Checks the ICMP echo code, from the arithmetic on round-trip times up to real pings. The packet
 * tests need no socket: they build a request with echoRequest or echoRequest6, overwrite single
 * bytes and hand the result to the reply matchers. The later tests resolve host names and ping
 * loopback for real, and skip their measurements where the machine reports ICMP as unsupported.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

#include "path/icmp_packet.h"
#include "path/icmp_ping.h"

namespace korvane::path {
namespace {

TEST(EnginePing, Statistics) {
  struct Case {
    const char* name;
    int count;
    std::vector<double> rtts;
    records::PingResult want;
  };
  // MdevMs is the population deviation rounded to two decimals: for 10, 12, 14, 16 the mean is 13,
  // the squared distances 9+1+1+9 average 5, and the root 2.236 becomes 2.24. Loss is rounded the
  // same way, so two lost of three gives 66.67. Without replies the time fields keep their
  // defaults.
  const Case cases[] = {
      {"four replies",
       4,
       {10, 12, 14, 16},
       {.Sent = 4, .Recv = 4, .LossPct = 0, .MinMs = 10, .AvgMs = 13, .MaxMs = 16, .MdevMs = 2.24}},
      {"three of four",
       4,
       {1, 2, 3},
       {.Sent = 4, .Recv = 3, .LossPct = 25, .MinMs = 1, .AvgMs = 2, .MaxMs = 3, .MdevMs = 0.82}},
      {"none of three", 3, {}, {.Sent = 3, .Recv = 0, .LossPct = 100}},
      {"one of three",
       3,
       {7.5},
       {.Sent = 3, .Recv = 1, .LossPct = 66.67, .MinMs = 7.5, .AvgMs = 7.5, .MaxMs = 7.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pingStats(c.count, c.rtts), c.want);
  }
  EXPECT_EQ(pingStats(4, std::vector<double>{1, 2, 3}).Explain(), "3/4 回包，丢包 25%");
}

// The 16-byte request as an IPv4 packet would carry it back, turned into a reply.
std::vector<uint8_t> reply(uint16_t id, uint16_t seq, bool withIPHeader, uint8_t type = 0) {
  auto req = echoRequest(id, seq);
  std::vector<uint8_t> p(req.begin(), req.end());
  // Just the type byte changes. The checksum is still the one computed for the request, so the
  // accepted cases hold only while isEchoReply does not verify it.
  p[0] = type;
  if (withIPHeader) {
    std::vector<uint8_t> ip(20, 0);
    // Version 4 and a header of 5 words, 20 bytes: the length a matcher needs to find the ICMP
    // message at byte 20.
    ip[0] = 0x45;
    p.insert(p.begin(), ip.begin(), ip.end());
  }
  return p;
}

TEST(EnginePing, RecognisesReplies) {
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    uint16_t seq;
    bool want;
  };
  // Replies match on type and sequence; the identifier is not even an argument, hence 999 is
  // accepted. The two malformed packets are zeros after their first byte and ask for sequence 0,
  // so a matcher that skipped its length checks could take them for replies. 0x4f claims 15 words,
  // 60 bytes, more than the packet holds.
  const Case cases[] = {
      {"datagram socket reply", reply(1, 3, false), 3, true},
      {"raw socket reply after its IPv4 header", reply(1, 3, true), 3, true},
      {"another process's identifier", reply(999, 3, true), 3, true},
      {"an earlier sequence", reply(1, 0, false), 1, false},
      {"our own request on a raw socket", reply(1, 3, true, 8), 3, false},
      {"too short", {0, 0, 0, 0, 0, 0, 0}, 0, false},
      {"a header length beyond the packet",
       {0x4f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isEchoReply(c.packet, c.seq), c.want);
  }
}

// ICMPv6 sockets of both kinds hand over the message alone.
TEST(EnginePing, RecognisesICMPv6Replies) {
  const auto req = echoRequest6(0x1234, 5);
  std::vector<uint8_t> replyMsg(req.begin(), req.end());
  replyMsg[0] = kICMP6EchoReply;
  std::vector<uint8_t> otherSeq = replyMsg;
  // Byte 7 is the low half of the big-endian sequence, so 5 becomes 4; byte 4 below is the high
  // half of the identifier.
  otherSeq[7] = 4;
  std::vector<uint8_t> otherId = replyMsg;
  otherId[4] = 0x99;
  struct Case {
    const char* name;
    std::vector<uint8_t> message;
    bool want;
  } cases[] = {
      {"echo reply", replyMsg, true},
      {"another process's identifier", otherId, true},
      {"an earlier sequence", otherSeq, false},
      {"our own request", std::vector<uint8_t>(req.begin(), req.end()), false},
      {"an IPv4 echo reply is no ICMPv6 one", reply(0x1234, 5, false), false},
      {"too short", std::vector<uint8_t>(replyMsg.begin(), replyMsg.begin() + 7), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isEchoReply6(c.message, 5), c.want);
  }
  EXPECT_EQ(req[0], 128);
  EXPECT_EQ(req[2] | req[3], 0) << "the kernel fills in the ICMPv6 checksum";
  EXPECT_EQ(std::string(req.begin() + 8, req.end()), "korvane!");
}

TEST(EnginePing, EchoRequestLayout) {
  const auto p = echoRequest(0x1234, 0x0102);
  EXPECT_EQ(p[0], 8);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[4], 0x12);
  EXPECT_EQ(p[5], 0x34);
  EXPECT_EQ(p[6], 0x01);
  EXPECT_EQ(p[7], 0x02);
  EXPECT_EQ(std::string(p.begin() + 8, p.end()), "korvane!");
  // The Internet checksum over a packet that carries it sums to all ones.
  uint32_t sum = 0;
  // Adds big-endian 16-bit words, which needs an even packet length. Here the words other than the
  // checksum add up to 0x1bfaa, which folds to 0xbfab; the checksum is its complement 0x4054, and
  // the two together give 0xffff.
  for (size_t i = 0; i < p.size(); i += 2) sum += uint32_t{p[i]} << 8 | p[i + 1];
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  EXPECT_EQ(sum, 0xffffu);
}

TEST(EnginePing, ResolveTarget) {
  struct Case {
    const char* host;
    const char* want;  // address text, or the error text
    int family;        // 0: an error
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", 4},
      {"::ffff:10.1.2.3", "10.1.2.3", 4},
      {"::1", "::1", 6},
      {"fe80::1%lo", "fe80::1%lo", 6},
      {"localhost", "127.0.0.1", 4},
      {"nowhere.invalid", "lookup nowhere.invalid: ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto t = ResolveTarget(c.host, 7);
    ASSERT_EQ(t.has_value(), c.family != 0);
    if (!t) {
      // Compares a prefix, because the text after the colon comes from the resolver and differs
      // between systems.
      EXPECT_TRUE(t.error().Message().starts_with(c.want)) << t.error().Message();
      continue;
    }
    EXPECT_EQ(t->Text, c.want);
    EXPECT_EQ(t->Family, c.family);
    EXPECT_EQ(t->Addr.ss_family, c.family == 6 ? AF_INET6 : AF_INET) << "sent as the family it is";
  }
}

// A ping that sends nothing says why and counts nothing as lost; one that
// reaches loopback measures.
TEST(EnginePing, NothingSentIsNoLoss) {
  const records::PingResult none = PingICMP({}, "nowhere.invalid", 3, std::chrono::seconds(1));
  EXPECT_EQ(none.Sent, 0);
  EXPECT_EQ(none.Recv, 0);
  EXPECT_EQ(none.LossPct, 0);
  EXPECT_TRUE(none.Err.starts_with("lookup nowhere.invalid: ")) << none.Err;
  EXPECT_TRUE(none.Explain().starts_with("未做 ping：lookup nowhere.invalid")) << none.Explain();
  for (const char* loopback : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(loopback);
    const records::PingResult p = PingICMP({}, loopback, 2, std::chrono::seconds(1));
    // Holds for an unsupported ping too, so the family must be set even when no ICMP socket can be
    // had.
    EXPECT_EQ(p.Family, std::string(loopback).find(':') != std::string::npos ? 6 : 4);
    if (p.Unsupported) continue;  // this machine lets no one here send ICMP
    EXPECT_EQ(p.Sent, 2) << p.Err;
    EXPECT_EQ(p.Recv, 2) << p.Err;
    EXPECT_GT(p.AvgMs, 0);
  }
}

TEST(EnginePing, DefaultsApplyBelowOne) {
  // A count of 0 and an empty timeout ask for the defaults; the count becomes 4.
  const records::PingResult p = PingICMP({}, "127.0.0.1", 0, {});
  if (p.Unsupported) GTEST_SKIP() << "this machine lets no one here send ICMP";
  EXPECT_EQ(p.Sent, 4);
}

}  // namespace
}  // namespace korvane::path
