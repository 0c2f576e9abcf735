/*
 * Checks the loss, reordering and jitter that UDPDownloadStats derives from packets in order of
 * arrival. Packets go in through Data, End gives the number sent if the end frame arrived, and
 * Fill writes the percentages into a result.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "measure/udp_stats.h"

namespace korvane::measure {
namespace {

struct Packet {
  uint64_t seq;
  double transitMs;
};

// The upper bound is excluded, so inOrder(0, 10) and inOrder(20, 1000) leave out 10 to 19.
std::vector<Packet> inOrder(uint64_t from, uint64_t to, double transit = 5) {
  std::vector<Packet> out;
  for (uint64_t s = from; s < to; ++s) out.push_back({s, transit});
  return out;
}

std::vector<Packet> concat(std::vector<Packet> a, const std::vector<Packet>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(EngineUDPStats, Download) {
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    std::optional<uint64_t> end;
    double loss, reorder, jitter;
  };
  // Without an end frame the highest number + 1 is taken as sent: 90 of 100 arrived, so 10 % is
  // lost. One late packet of five is 20 %. Jitter moves by a sixteenth of the change in transit:
  // (26 - 10) / 16 = 1.
  const Case cases[] = {
      {"1000 in order with the end frame", inOrder(0, 1000), 1000, 0, 0, 0},
      {"10..19 lost", concat(inOrder(0, 10), inOrder(20, 1000)), 1000, 1, 0, 0},
      {"0, 1, 3, 2, 4: one reordered", {{0, 5}, {1, 5}, {3, 5}, {2, 5}, {4, 5}}, std::nullopt, 0, 20, 0},
      {"a duplicate is received, not reordered", {{0, 5}, {1, 5}, {1, 5}, {2, 5}}, 3, 0, 0, 0},
      {"the tail lost: the end frame counts", inOrder(0, 90), 100, 10, 0, 0},
      {"no end frame: highest + 1", concat(inOrder(0, 50), inOrder(60, 100)), std::nullopt, 10, 0, 0},
      {"jitter from transit changes", {{0, 10}, {1, 26}}, 2, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UDPDownloadStats s;
    for (const Packet& p : c.packets) s.Data(p.seq, 1200, p.transitMs);
    if (c.end) s.End(*c.end);
    records::Result r;
    s.Fill(r);
    EXPECT_DOUBLE_EQ(r.LossPct, c.loss);
    EXPECT_DOUBLE_EQ(r.ReorderPct, c.reorder);
    EXPECT_DOUBLE_EQ(r.JitterMs, c.jitter);
    // Duplicates count here and in Bytes, though they do not affect loss.
    EXPECT_EQ(s.Packets(), c.packets.size());
    EXPECT_EQ(s.Bytes(), static_cast<int64_t>(c.packets.size()) * 1200);
  }
}

TEST(EngineUDPStats, NothingArrivedReportsNoLoss) {
  UDPDownloadStats s;
  s.End(500);
  records::Result r;
  s.Fill(r);
  // With no packets at all the loss stays 0, even though the end frame announced 500.
  EXPECT_EQ(r.LossPct, 0);
  EXPECT_EQ(s.Bytes(), 0);
}

TEST(EngineUDPStats, AHugeSequenceNumberCannotWrap) {
  UDPDownloadStats s;
  // Highest + 1 would overflow to 0 here, so the count of packets sent has to be kept from
  // wrapping.
  s.Data(UINT64_MAX, 1200, 1);
  records::Result r;
  s.Fill(r);
  EXPECT_GT(r.LossPct, 99.9);
  EXPECT_LE(r.LossPct, 100);
}

}  // namespace
}  // namespace korvane::measure
