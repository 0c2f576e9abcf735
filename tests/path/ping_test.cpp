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
  p[0] = type;
  if (withIPHeader) {
    std::vector<uint8_t> ip(20, 0);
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
  for (size_t i = 0; i < p.size(); i += 2) sum += uint32_t{p[i]} << 8 | p[i + 1];
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  EXPECT_EQ(sum, 0xffffu);
}

TEST(EnginePing, Resolve4) {
  struct Case {
    const char* host;
    const char* want;  // address text, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"::ffff:10.1.2.3", "10.1.2.3", true},
      {"::1", "measure: ICMP 目前只支持 IPv4", false},
      {"localhost", "127.0.0.1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto a = resolve4(c.host);
    ASSERT_EQ(a.has_value(), c.ok);
    if (c.ok) {
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &*a, text, sizeof text);
      EXPECT_STREQ(text, c.want);
    } else {
      EXPECT_EQ(a.error().Message(), c.want);
    }
  }
}

TEST(EnginePing, IPv6LiteralCountsEveryRequestLost) {
  const records::PingResult p = PingICMP({}, "::1", 3, std::chrono::seconds(1));
  EXPECT_EQ(
      p, (records::PingResult{.Sent = 3, .Recv = 0, .LossPct = 100, .Err = "measure: ICMP 目前只支持 IPv4"}));
}

TEST(EnginePing, DefaultsApplyBelowOne) {
  const records::PingResult p = PingICMP({}, "::1", 0, {});
  EXPECT_EQ(p.Sent, 4);
}

}  // namespace
}  // namespace korvane::path
