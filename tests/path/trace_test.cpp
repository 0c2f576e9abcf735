/*
 * Checks route tracing in three layers: parsing captured ICMP messages, reducing a hop's samples
 * to a median and a loss figure, and walking the hops. The walk runs against FakeTracer, which
 * answers from a script keyed by TTL and logs each probe, so stopping rules can be tested without
 * a network. The last tests call Trace itself on loopback, with a stop already requested, and with
 * a name that does not resolve. Those that need an ICMP socket skip when it is unsupported.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "path/icmp_packet.h"
#include "path/trace.h"

namespace korvane::path {
namespace {

// Bytes written as hex, blanks ignored.
std::vector<uint8_t> hex(const std::string& text) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  // Takes two digits per byte, so the grouping in the text is free; an odd digit at the end would
  // be dropped.
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Packets as a raw ICMP socket hands them over (IPv4 header first), for our
// identifier 0x1f2e: 198.18.3.2 answering echo sequence 7, and 198.18.1.1
// reporting that our echo sequence 5 expired (quoting its header and first 8 bytes).
const std::string kEchoReply =
    "4500 0024 a1b2 0000 3f01 0000 c612 0302 c612 0002"
    "0000 3c8a 1f2e 0007 6b6f 7276 616e 6521";
// Offsets used below: outer IPv4 header 0-19, ICMP header 20-27, quoted IPv4 header 28-47, quoted
// echo 48-55. The quoted identifier is thus at 52 and the sequence at 54.
const std::string kTimeExceeded =
    "45c0 0038 0c11 0000 4001 0000 c612 0101 c612 0002"
    "0b00 f4ff 0000 0000"
    "4500 0024 77aa 4000 0101 0000 c612 0002 c612 0302"
    "0800 3a8c 1f2e 0005";

TEST(EngineTrace, ParseReply) {
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    std::optional<TraceReply> want;
  };
  std::vector<uint8_t> otherId = hex(kEchoReply);
  // Byte 24 is 4 bytes into the ICMP message, the high half of the identifier: 0x1f2e becomes
  // 0x992e.
  otherId[24] = 0x99;
  std::vector<uint8_t> otherQuotedId = hex(kTimeExceeded);
  otherQuotedId[52] = 0x99;
  std::vector<uint8_t> unreachable = hex(kTimeExceeded);
  unreachable[20] = 3;  // destination unreachable quoting our echo
  unreachable[21] = 3;
  std::vector<uint8_t> quotesReply = hex(kTimeExceeded);
  quotesReply[48] = 0;  // the expired packet was no echo request of ours
  // 0x46 declares 6 words, 24 bytes: the usual 20 plus 4 bytes of options. A parser that assumed
  // 20 would read the options as the ICMP type.
  std::vector<uint8_t> optionsHeader = hex("4600 0028 0000 0000 3f01 0000 c612 0302 c612 0002 0101 0101");
  const auto reply = hex(kEchoReply);
  optionsHeader.insert(optionsHeader.end(), reply.begin() + 20, reply.end());
  // A 40-byte IPv6 header, its addresses zero, before an otherwise matching ICMPv6 echo reply. The
  // version nibble 6 is what rules it out.
  const auto ipv6 = hex("6000 0000 0010 3a40" + std::string(64, '0') + "8100 0000 1f2e 0007");
  const auto full = hex(kTimeExceeded);
  // TraceReply holds the ICMP type and our echo sequence. The cuts land just inside a boundary:
  // dropping 4 bytes loses the quoted identifier and sequence, 40 bytes leave 12 of the quoted
  // header's 20, 27 leave 7 of the ICMP header's 8, and 19 are one short of an IPv4 header.
  const Case cases[] = {
      {"echo reply", hex(kEchoReply), TraceReply{0, 7}},
      {"echo reply after an IPv4 header with options", optionsHeader, TraceReply{0, 7}},
      {"time exceeded quoting our echo", full, TraceReply{11, 5}},
      {"echo reply to someone else", otherId, std::nullopt},
      {"time exceeded for someone else's echo", otherQuotedId, std::nullopt},
      {"time exceeded quoting a non-echo", quotesReply, std::nullopt},
      {"destination unreachable", unreachable, std::nullopt},
      {"quote cut short", std::vector<uint8_t>(full.begin(), full.end() - 4), std::nullopt},
      {"quoted header cut short", std::vector<uint8_t>(full.begin(), full.begin() + 40), std::nullopt},
      {"ICMP header cut short", std::vector<uint8_t>(reply.begin(), reply.begin() + 27), std::nullopt},
      {"IPv4 header cut short", std::vector<uint8_t>(reply.begin(), reply.begin() + 19), std::nullopt},
      {"header length beyond the packet", hex("4f00 0024 0000 0000 3f01 0000 c612 0302 c612 0002 0000 0000"),
       std::nullopt},
      {"not IPv4", ipv6, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseTraceReply(c.packet, 0x1f2e), c.want);
  }
}

// ICMPv6 messages as a raw ICMPv6 socket hands them over (no IPv6 header),
// for our identifier 0x1f2e: fd00:3::2 answering echo sequence 7, and a
// router reporting that our echo sequence 5 ran out of hops, quoting the
// expired packet's IPv6 header (next header 58, ICMPv6) and our request.
const std::string kEchoReply6 = "8100 0000 1f2e 0007 6b6f 7276 616e 6521";
// The ICMPv6 header takes bytes 0-7, the quoted IPv6 header 8-47 and the quoted request starts at
// 48. Its identifier is at 52, and the quoted next-header field at 8 + 6 = 14.
const std::string kTimeExceeded6 =
    "0300 0000 0000 0000"
    "6000 0000 0010 3a01 fd00 0001 0000 0000 0000 0000 0000 0002 fd00 0003 0000 0000 0000 0000 0000 0002"
    "8000 0000 1f2e 0005 6b6f 7276 616e 6521";

TEST(EngineTrace, ParseReply6) {
  struct Case {
    const char* name;
    std::vector<uint8_t> message;
    std::optional<TraceReply> want;
  };
  const auto reply = hex(kEchoReply6), expired = hex(kTimeExceeded6);
  // Takes the message by value, so each case edits its own copy and the shared samples stay
  // intact.
  const auto with = [](std::vector<uint8_t> m, size_t at, uint8_t v) {
    m[at] = v;
    return m;
  };
  const auto cut = [](const std::vector<uint8_t>& m, size_t n) {
    return std::vector<uint8_t>(m.begin(), m.begin() + n);
  };
  // Accepted ICMPv6 messages come back with IPv4 type numbers: 129 as 0 and 3 as 11, so a caller
  // can treat both families alike. A quoted packet whose next header is not ICMPv6 is rejected,
  // not searched for extension headers.
  const Case cases[] = {
      {"echo reply", reply, TraceReply{0, 7}},
      {"time exceeded quoting our echo request", expired, TraceReply{11, 5}},
      {"echo reply to another identifier", with(reply, 4, 0x99), std::nullopt},
      {"time exceeded for another identifier's echo", with(expired, 52, 0x99), std::nullopt},
      {"time exceeded quoting an echo reply", with(expired, 48, 129), std::nullopt},
      {"quoted packet with an extension header first", with(expired, 14, 0), std::nullopt},
      {"quoted header that is not IPv6", with(expired, 8, 0x45), std::nullopt},
      {"destination unreachable quoting our echo", with(expired, 0, 1), std::nullopt},
      {"packet too big", with(expired, 0, 2), std::nullopt},
      {"neighbour solicitation", with(reply, 0, 135), std::nullopt},
      {"our own echo request", with(reply, 0, 128), std::nullopt},
      {"message cut inside its header", cut(reply, 7), std::nullopt},
      {"quoted IPv6 header cut short", cut(expired, 8 + 39), std::nullopt},
      {"quoted echo cut short", cut(expired, 8 + 40 + 7), std::nullopt},
      {"an IPv4 packet", hex(kEchoReply), std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseTraceReply6(c.message, 0x1f2e), c.want);
  }
  EXPECT_EQ(parseTraceReply6(cut(expired, 8 + 40 + 8), 0x1f2e), (TraceReply{11, 5}))
      << "eight bytes of the quoted request are enough";
}

TEST(EngineTrace, HopMedianAndLoss) {
  struct Case {
    const char* name;
    int probes;
    std::vector<double> rtts;
    double rtt;
    int loss;
  };
  // The median is the sorted element at index n/2: {5, 9} gives index 1, so 9, and {1, 2, 3, 4}
  // gives index 2, so 3. Samples arrive unsorted on purpose. Loss is a whole percentage rounded
  // down: two lost of three is 66, one of seven 14.
  const Case cases[] = {
      {"odd count takes the middle", 3, {5, 9, 7}, 7, 0},
      {"even count takes the upper middle", 3, {9, 5}, 9, 33},
      {"one of three", 3, {4.2}, 4.2, 66},
      {"four answers", 4, {4, 1, 3, 2}, 3, 0},
      {"two decimals, half away from zero", 1, {1.005000001}, 1.01, 0},
      {"no answer", 3, {}, 0, 100},
      {"one of seven rounds down", 7, {1, 2, 3, 4, 5, 6}, 4, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    records::Hop h;
    hopStats(c.probes, c.rtts, h);
    EXPECT_DOUBLE_EQ(h.RTTMs, c.rtt);
    EXPECT_EQ(h.Loss, c.loss);
  }
}

// Answers scripted per TTL: a TTL missing from the script stays silent.
class FakeTracer : public tracer {
 public:
  // What a TTL answers to each of its probes. With fail set, the other fields are ignored and the
  // probe returns an error.
  struct Step {
    std::string ip;
    double rtt = 0;
    bool dest = false;
    bool fail = false;
  };
  explicit FakeTracer(std::map<int, Step> script) : script_(std::move(script)) {}

  // Logs the TTL before looking at the script, so silent and failing probes are counted as well.
  // Silence is a successful call with an empty TraceAnswer; an error is kept for probes that could
  // not be made.
  std::expected<TraceAnswer, base::Error> Probe(int ttl, base::Duration) override {
    probed.push_back(ttl);
    const auto it = script_.find(ttl);
    if (it == script_.end()) return TraceAnswer{};
    if (it->second.fail) return std::unexpected(base::Error("measure: 设不了 IP_TTL：Invalid argument"));
    return TraceAnswer{it->second.ip, it->second.rtt, it->second.dest};
  }

  std::vector<int> probed;

 private:
  std::map<int, Step> script_;
};

struct Walk {
  bool truncated = false;
  records::TraceResult r;
  std::vector<int> probed;
};

// Runs walkHops over a script and bundles what it returned, recorded and sent. The default stop
// token has no source, so nothing can cancel it, and the empty progress callback shows that
// reporting is optional. The log is copied out because the tracer dies with this function.
Walk walk(std::map<int, FakeTracer::Step> script, int maxHops, int probes) {
  FakeTracer t(std::move(script));
  Walk w;
  const measure::Canceler cancel{std::stop_token{}};
  w.truncated = walkHops(cancel, t, maxHops, probes, std::chrono::seconds(1), {}, w.r);
  w.probed = t.probed;
  return w;
}

std::vector<int> ttls(const records::TraceResult& r) {
  std::vector<int> out;
  for (const records::Hop& h : r.Hops) out.push_back(h.TTL);
  return out;
}

// Both ends are included: range(1, 3) is 1, 2, 3.
std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int i = from; i <= to; ++i) out.push_back(i);
  return out;
}

TEST(EngineTrace, WalkStopsWhereItShould) {
  struct Case {
    const char* name;
    std::map<int, FakeTracer::Step> script;
    int maxHops;
    bool truncated;
    std::vector<int> hops;
    std::string err;
  };
  // Five silent hops in a row end the walk, but only after some hop has answered: seven silent
  // hops at the start do not. An answer restarts the count, so with replies at 1 and 5 the silence
  // runs from 6 to 10. Giving up or hitting the hop limit counts as truncated; reaching the
  // destination or failing does not. The extra step at TTL 4 would show up if the walk went past
  // its destination.
  const Case cases[] = {
      {"silent start carries on until the destination",
       {{8, {"198.18.9.1", 40, true}}},
       20,
       false,
       range(1, 8),
       ""},
      {"silent from the start runs to the hop limit", {}, 12, true, range(1, 12), ""},
      {"hops 1-3 answer, then five silent hops end it",
       {{1, {"198.18.1.1", 1}}, {2, {"198.18.2.1", 2}}, {3, {"198.18.3.1", 3}}},
       20,
       true,
       range(1, 8),
       ""},
      {"an answer resets the silence count",
       {{1, {"198.18.1.1", 1}}, {5, {"198.18.5.1", 5}}},
       20,
       true,
       range(1, 10),
       ""},
      {"reaching the destination stops",
       {{1, {"198.18.1.1", 1}}, {2, {"198.18.2.1", 2}}, {3, {"198.18.3.2", 3, true}}, {4, {"x", 4}}},
       20,
       false,
       range(1, 3),
       ""},
      {"a probe error keeps the hops before it",
       {{1, {"198.18.1.1", 1}}, {2, {"198.18.2.1", 2}}, {3, {.fail = true}}},
       20,
       false,
       range(1, 2),
       "measure: 设不了 IP_TTL：Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Walk w = walk(c.script, c.maxHops, 3);
    EXPECT_EQ(w.truncated, c.truncated);
    EXPECT_EQ(ttls(w.r), c.hops);
    EXPECT_EQ(w.r.Err, c.err);
  }
}

TEST(EngineTrace, WalkFillsHops) {
  // Hop 2 is missing from the script, so it must still get an entry, with no address and 100
  // percent loss, to keep the TTLs contiguous.
  const Walk w = walk({{1, {"198.18.1.1", 1.5}}, {3, {"198.18.3.2", 31.25, true}}}, 20, 2);
  ASSERT_EQ(w.r.Hops.size(), 3u);
  EXPECT_EQ(w.r.Hops[0],
            (records::Hop{.TTL = 1, .IP = "198.18.1.1", .RTTMs = 1.5, .Loss = 0, .Dest = false}));
  EXPECT_EQ(w.r.Hops[1], (records::Hop{.TTL = 2, .IP = "", .RTTMs = 0, .Loss = 100, .Dest = false}));
  EXPECT_EQ(w.r.Hops[2],
            (records::Hop{.TTL = 3, .IP = "198.18.3.2", .RTTMs = 31.25, .Loss = 0, .Dest = true}));
  EXPECT_EQ(w.probed, (std::vector<int>{1, 1, 2, 2, 3, 3})) << "every probe of the destination's hop is sent";
}

TEST(EngineTrace, WalkReportsProgressAndStopsOnCancel) {
  FakeTracer t({{1, {"198.18.1.1", 1.5}}, {2, {"198.18.2.1", 2.5}}});
  std::stop_source stop;
  const measure::Canceler cancel{stop.get_token()};
  std::vector<records::TraceProgress> seen;
  records::TraceResult r;
  const bool truncated = walkHops(
      cancel, t, 20, 2, std::chrono::seconds(1),
      [&](const records::TraceProgress& p) {
        seen.push_back(p);
        // Progress is reported before the probe it announces. Two hops of two probes give four
        // calls; the fifth, for TTL 3, requests the stop while its own probe is still to come.
        if (p.TTL == 3) stop.request_stop();
      },
      r);
  EXPECT_TRUE(truncated) << "a cancelled trace ends as cut short";
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].TTL, 1);
  EXPECT_EQ(seen[0].Probe, 1);
  EXPECT_EQ(seen[0].Probes, 2);
  EXPECT_EQ(seen[0].LastIP, "");
  EXPECT_EQ(seen[3].TTL, 2);
  EXPECT_EQ(seen[3].Probe, 2);
  // The last answer at this point is the first probe of the same hop, since this second one has
  // not gone out yet.
  EXPECT_EQ(seen[3].LastIP, "198.18.2.1");
  EXPECT_DOUBLE_EQ(seen[3].LastRTTMs, 2.5);
  EXPECT_EQ(t.probed.size(), 5u) << "the probe announced before the stop still goes out, no more";
  // Hop 3 is kept although it got one probe of two and no answer.
  EXPECT_EQ(ttls(r), range(1, 3));
}

// A trace stopped before it reached anything never learnt whether the
// destination answers: no follow-up ping, not "truncated", the stop in Err.
TEST(EngineTrace, StoppedTraceIsNeitherTruncatedNorPinged) {
  std::stop_source stop;
  // Requested before Trace starts, so the walk has no chance to send a probe.
  stop.request_stop();
  const records::TraceResult r =
      Trace(stop.get_token(), "127.0.0.1", 3, 1, std::chrono::milliseconds(200), {});
  if (r.Unsupported) GTEST_SKIP() << "no ICMP socket here";
  EXPECT_EQ(r.Err, "context canceled");
  // Differs from the walk cancelled midway above, which had hops to show and ended as truncated.
  EXPECT_FALSE(r.Truncated);
  EXPECT_FALSE(r.DestAnswers);
  EXPECT_TRUE(r.Hops.empty());
}

// Loopback is one hop away over either family: the echo reply itself, from
// the address traced.
TEST(EngineTrace, LoopbackIsTheDestinationAtTheFirstHop) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    const records::TraceResult r = Trace({}, host, 3, 1, std::chrono::seconds(1), {});
    if (r.Unsupported) GTEST_SKIP() << "no raw ICMP socket here";
    EXPECT_EQ(r.IP, host);
    EXPECT_EQ(r.Err, "");
    // Must be fatal: the lines after it index the first hop.
    ASSERT_EQ(r.Hops.size(), 1u);
    EXPECT_EQ(r.Hops[0].IP, host);
    EXPECT_TRUE(r.Hops[0].Dest);
    EXPECT_FALSE(r.Truncated);
  }
}

TEST(EngineTrace, AHostThatDoesNotResolveLandsInErr) {
  // Failure to resolve is reported in the result: the host is kept as given, IP stays empty, and
  // Unsupported stays false so it is not mistaken for a missing socket.
  const records::TraceResult r = Trace({}, "nowhere.invalid", 0, 0, {});
  EXPECT_EQ(r.Host, "nowhere.invalid");
  EXPECT_EQ(r.IP, "");
  EXPECT_TRUE(r.Hops.empty());
  EXPECT_TRUE(r.Err.starts_with("lookup nowhere.invalid: ")) << r.Err;
  EXPECT_FALSE(r.Unsupported);
}

}  // namespace
}  // namespace korvane::path
