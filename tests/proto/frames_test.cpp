/*
 * Pins the wire format of the Hello, Ack, Summary and UDP header frames against byte tables
 * written out by hand, so a mistake made alike in marshalling and parsing is still caught. Each
 * table and the struct next to it describe the same frame and must change together; later tests
 * copy these bytes and alter single offsets, so a moved field breaks them too. The rest covers
 * what a reader must put up with or refuse: excess bytes, short buffers, overlong node IDs, and
 * UDP datagrams that only resemble a Hello.
 */
#include "proto/frames.h"
#include "frame_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace korvane::proto {
namespace {

using Bytes = std::vector<uint8_t>;

// Hello{Op download, Flags MTU probe, DurMs 0x01020304, 8000 kbit/s, 128 KiB, stream 3, TestID
// 0x1122334455667788}.
const Bytes kHelloBytes = {
    'K',  'R',  'V',  'N',  0x01, 0x02, 0x90, 0x01,  // magic, version, op, flags
    0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x1F, 0x40,  // dur, rate
    0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,  // payload, stream
    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,  // test ID
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // reserved
};
// Fields wider than a byte travel high byte first: 8000 is 0x1F40, and 128 * 1024 is 0x20000.
const Hello kHello{.Op = kOpDownload,
                   .Flags = kFlagMTUProbe,
                   .DurMs = 0x01020304,
                   .RateKbps = 8000,
                   .PayloadSize = 128 * 1024,
                   .StreamIdx = 3,
                   .TestID = 0x1122334455667788};

// Ack{busy, port 8443, "kr-01", ServerNanos -2}: the signed field must keep its sign.
const Bytes kAckBytes = [] {
  // Port 8443 is 0x20FB. The node ID starts right after it, at offset 8.
  Bytes b = {'K', 'R', 'V', 'N', 0x01, 0x02, 0x20, 0xFB, 'k', 'r', '-', '0', '1'};
  // Zeros fill the ID's 32-byte field up to offset 40. Seven 0xFF and one 0xFE then spell -2 in
  // two's complement, which brings the frame to 48 bytes.
  b.resize(40, 0);
  for (int i = 0; i < 7; ++i) b.push_back(0xFF);
  b.push_back(0xFE);
  return b;
}();
const Ack kAck{.Status = kStatusBusy, .ObservedPort = 8443, .NodeID = "kr-01", .ServerNanos = -2};

const Bytes kSummaryBytes = {
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // bytes
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,  // packets
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,  // highest seq
    0x00, 0x00, 0x27, 0x10, 0x00, 0x00, 0x00, 0x00,  // dur, reserved
};
// The eight bytes of .Bytes all differ, so any swap shows. HighestSeq is two to the 64th less two,
// which a signed reading would turn into -2.
const Summary kSummary{
    .Bytes = 0x0102030405060708, .Packets = 256, .HighestSeq = 0xFFFFFFFFFFFFFFFE, .DurMs = 10000};

const Bytes kUDPHeaderBytes = {
    'K',  'R',  'V',  'N',  0x01, 0x03, 0x00, 0x00,  // magic, version, kind, reserved
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x0B,  // seq
    0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // sent time, the most negative + 1
};
const UDPHeader kUDPHeader{.Kind = kKindSummary, .Seq = 0x0A0B, .SentNanos = INT64_MIN + 1};

// The filler varies with the index (at 40 it is 0xA5 ^ 0x28 = 0x8D), because plain zeros could
// hide a reader that takes in bytes past the frame. An input already total bytes long or longer
// comes back unchanged.
Bytes withExcess(Bytes b, size_t total) {
  for (size_t i = b.size(); i < total; ++i) b.push_back(static_cast<uint8_t>(0xA5 ^ i));
  return b;
}

TEST(FramesTest, MarshalWritesExactBytesAndParseReadsThemBack) {
  // Filled with 0xEE beforehand, so PutHeader must write the reserved zeros itself and not count
  // on a cleared buffer.
  Bytes header(kUDPHeaderSize, 0xEE);
  kUDPHeader.PutHeader(header);
  EXPECT_EQ(BytesOf(kHello.Marshal()), kHelloBytes);
  EXPECT_EQ(BytesOf(kAck.Marshal()), kAckBytes);
  EXPECT_EQ(BytesOf(kSummary.Marshal()), kSummaryBytes);
  EXPECT_EQ(header, kUDPHeaderBytes);

  EXPECT_EQ(ParseHello(kHelloBytes).value(), kHello);
  EXPECT_EQ(ParseAck(kAckBytes).value(), kAck);
  EXPECT_EQ(ParseSummary(kSummaryBytes).value(), kSummary);
  EXPECT_EQ(ParseUDPHeader(kUDPHeaderBytes).value(), kUDPHeader);
}

TEST(FramesTest, ReaderIgnoresExcessAndReservedBytes) {
  EXPECT_EQ(ParseHello(withExcess(kHelloBytes, 41)).value(), kHello);
  EXPECT_EQ(ParseAck(withExcess(kAckBytes, 60)).value(), kAck);
  EXPECT_EQ(ParseSummary(withExcess(kSummaryBytes, 56)).value(), kSummary);
  EXPECT_EQ(ParseUDPHeader(withExcess(kUDPHeaderBytes, 1400)).value(), kUDPHeader);

  Bytes udp = kUDPHeaderBytes;
  // Offsets 6 and 7 are the header's reserved pair; a value there must not make the parser refuse
  // the frame.
  udp[6] = udp[7] = 0xFF;
  EXPECT_EQ(ParseUDPHeader(udp).value(), kUDPHeader);
}

// The UDP return-routability cookie: in the Hello's last 8 bytes (reserved and
// zero in a Hello without one), and in an Ack with the cookie status where
// the time goes otherwise, so that the Ack stays 48 bytes.
TEST(FramesTest, CookieTravelsInTheHelloAndInTheCookieAck) {
  Hello withCookie = kHello;
  withCookie.Cookie = 0xC0FFEE0102030405;
  Bytes helloBytes = kHelloBytes;
  const Bytes cookieBytes = {0xC0, 0xFF, 0xEE, 0x01, 0x02, 0x03, 0x04, 0x05};
  // A Hello is 40 bytes, so its last eight start at offset 32.
  std::copy(cookieBytes.begin(), cookieBytes.end(), helloBytes.begin() + 32);
  EXPECT_EQ(BytesOf(withCookie.Marshal()), helloBytes);
  EXPECT_EQ(ParseHello(helloBytes).value(), withCookie);
  // No cookie reads as 0, so a cookie of 0 could not be told from none.
  EXPECT_EQ(ParseHello(kHelloBytes).value().Cookie, 0u);

  const Ack ask{.Status = kStatusCookie, .ObservedPort = 8443, .NodeID = "kr-01", .Cookie = withCookie.Cookie};
  // Takes over the busy Ack's port and node ID, then sets the status byte at offset 5 and puts the
  // cookie where the time was.
  Bytes askBytes(kAckBytes.begin(), kAckBytes.begin() + 40);
  askBytes[5] = kStatusCookie;
  askBytes.insert(askBytes.end(), cookieBytes.begin(), cookieBytes.end());
  EXPECT_EQ(BytesOf(ask.Marshal()), askBytes);
  Ack timed = ask;
  timed.ServerNanos = 99;
  EXPECT_EQ(BytesOf(timed.Marshal()), askBytes) << "with the cookie status the time does not travel";

  struct Case {
    const char* name;
    Bytes bytes;
    uint8_t status;
    uint64_t cookie;
    int64_t nanos;
  };
  // Only the status differs, and it alone decides how the last eight bytes are read. This cookie
  // has its top bit set, so as a time it comes out negative.
  Bytes busy = askBytes;
  busy[5] = kStatusBusy;
  const Case cases[] = {
      {"cookie Ack", askBytes, kStatusCookie, withCookie.Cookie, 0},
      {"cookie Ack with excess", withExcess(askBytes, 64), kStatusCookie, withCookie.Cookie, 0},
      {"the same bytes with another status are the time", busy, kStatusBusy, 0,
       static_cast<int64_t>(withCookie.Cookie)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = ParseAck(c.bytes);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Status, c.status);
    EXPECT_EQ(got->Cookie, c.cookie);
    EXPECT_EQ(got->ServerNanos, c.nanos);
    EXPECT_EQ(got->NodeID, "kr-01");
  }
  // 47 bytes are too few for a cookie Ack too: the frame is taken whole or not at all.
  EXPECT_TRUE(Is(ParseAck(Bytes(askBytes.begin(), askBytes.end() - 1)).error(), ErrShort()));
}

TEST(FramesTest, PutHeaderWritesOnlyTheFirst24Bytes) {
  Bytes datagram(1400, 0xAA);
  kUDPHeader.PutHeader(datagram);
  EXPECT_EQ(Bytes(datagram.begin(), datagram.begin() + kUDPHeaderSize), kUDPHeaderBytes);
  // The other 1376 bytes belong to the caller's payload and must stay as they were.
  EXPECT_EQ(Bytes(datagram.begin() + kUDPHeaderSize, datagram.end()), Bytes(1400 - kUDPHeaderSize, 0xAA));

  // 23 bytes, one too few: the buffer is left wholly untouched, not filled in part.
  Bytes tooShort(kUDPHeaderSize - 1, 0xAA);  // refused rather than overrun
  kUDPHeader.PutHeader(tooShort);
  EXPECT_EQ(tooShort, Bytes(kUDPHeaderSize - 1, 0xAA));
}

TEST(FramesTest, SummaryHasNoMagicAndOnlyRefusesShortBuffers) {
  // With no magic to check, any buffer of this size parses. Success says only that enough bytes
  // came, not that they were a Summary, and the counts may be as large as their types allow.
  const Bytes anything(kSummarySize, 0xFF);
  const auto s = ParseSummary(anything);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->Bytes, UINT64_MAX);
  EXPECT_EQ(s->DurMs, UINT32_MAX);

  const auto shortOne = ParseSummary(Bytes(kSummarySize - 1, 0));
  ASSERT_FALSE(shortOne.has_value());
  EXPECT_TRUE(Is(shortOne.error(), ErrShort()));
}

TEST(FramesTest, AckNodeIDTravelsAsAtMost32Bytes) {
  struct Case {
    std::string sent;
    std::string received;
  };
  const std::string forty = "node-0123456789abcdefghijklmnopqrstuvwxy";
  // The 40-character ID is cut after its first 32 bytes, ending in "q". An ID of exactly 32 leaves
  // no zero byte behind it, so the reader must stop at the field's end. The limit counts bytes,
  // not characters: "节点-01" takes nine.
  const Case cases[] = {
      {forty, forty.substr(0, kNodeIDSize)},
      {"kr-01", "kr-01"},
      {std::string(kNodeIDSize, 'z'), std::string(kNodeIDSize, 'z')},
      {"", ""},
      {std::string("ab\0cd", 5), "ab"},  // the first zero byte ends the ID
      {"节点-01", "节点-01"},
  };
  ASSERT_EQ(forty.size(), 40u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    // ServerNanos -1 puts 0xFF right after the ID field: a reader overrunning it would see it.
    const auto bytes = Ack{.NodeID = c.sent, .ServerNanos = -1}.Marshal();
    const auto got = ParseAck(bytes);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->NodeID, c.received);
    EXPECT_EQ(got->ServerNanos, -1);  // a long ID never spills into ServerNanos
  }
}

TEST(FramesTest, UDPHelloRecognisesExact40BytesOrAPaddedMTUProbe) {
  const Bytes probe = BytesOf(Hello{.Op = kOpPing, .Flags = kFlagMTUProbe, .TestID = 7}.Marshal());
  const Bytes plainPing = BytesOf(Hello{.Op = kOpPing, .TestID = 7}.Marshal());
  const Bytes download = BytesOf(Hello{.Op = kOpDownload, .Flags = kFlagMTUProbe, .TestID = 7}.Marshal());
  Bytes badMagic = plainPing;
  badMagic[0] = 'X';
  // An upload data datagram of 40 bytes: header (kind 1 reads as Op ping) and zero filler.
  Bytes uploadData(kHelloSize, 0);
  // The magic and version match a Hello's, and the kind sits where a Hello has its op. What gives
  // the datagram away is the test ID at offsets 24 to 31: the header ends at 24, so zero filler
  // lies there.
  UDPHeader{.Kind = kKindData, .Seq = 5, .SentNanos = 1'757'859'082'000'000'000}.PutHeader(uploadData);
  Bytes zeroTestID = probe;
  std::fill(zeroTestID.begin() + 24, zeroTestID.begin() + 32, 0);
  struct Case {
    const char* name;
    Bytes datagram;
    bool isHello;
  };
  // At exactly 40 bytes any op passes if the magic is right and the test ID is not 0. Anything
  // longer must be a ping with the probe flag: the 41-byte download carries the flag and the plain
  // ping has the op, yet neither is enough alone.
  const Case cases[] = {
      {"exact 40-byte hello", download, true},
      {"exact 40-byte probe", probe, true},
      {"41-byte download", withExcess(download, 41), false},
      {"41-byte ping without probe flag", withExcess(plainPing, 41), false},
      {"1400-byte probe", withExcess(probe, 1400), true},
      {"39 bytes", Bytes(probe.begin(), probe.end() - 1), false},
      {"bad magic", badMagic, false},
      {"40-byte upload data datagram", uploadData, false},
      {"probe with TestID 0", withExcess(zeroTestID, 1400), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = UDPHello(c.datagram);
    EXPECT_EQ(got.has_value(), c.isHello);
    if (got) {
      EXPECT_EQ(*got, ParseHello(c.datagram).value());
    }
    // A receiver that read only the first 40 bytes of a longer datagram decides alike.
    const auto head = std::span(c.datagram).first(std::min(c.datagram.size(), kHelloSize));
    // The second argument is the datagram's full length. Without it the first 40 bytes of the
    // 41-byte download would pass for an exact Hello.
    EXPECT_EQ(UDPHello(head, c.datagram.size()), got);
  }
}

}  // namespace
}  // namespace korvane::proto
