/*
 * Tests how long a sender must wait so that its total bytes keep to a fixed rate counted from the
 * pacer's creation. The expected waits follow one rule: the time that all bytes so far take at the
 * rate, less the time elapsed, and never below zero. A fake clock advanced by hand lets them be
 * compared exactly. Further tests cover the limits of the byte count, the blocking Wait and the
 * size of a single write.
 */
#include "proto/pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "fake_clock.h"

namespace korvane::proto {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(PacerTest, DueFollowsTheScheduleFromCreation) {
  struct Case {
    const char* name;
    uint32_t rateKbps;
    nanoseconds sinceCreation;
    int64_t bytes;
    nanoseconds want;
  };
  // One kbit/s is 125 bytes a second, so a byte takes 8'000'000 / rate ns. At rate 3 that is
  // 2'666'666.67 ns, cut to 2'666'666; at the largest rate 2^20 bytes take 1953.125 ns, cut to
  // 1953.
  const Case cases[] = {
      {"ahead: 500 kB at 8000 kbit/s after 100 ms", 8000, 100ms, 500'000, 400ms},
      {"exactly on schedule", 8000, 500ms, 500'000, 0ns},
      {"behind schedule", 8000, 600ms, 500'000, 0ns},
      {"unpaced never waits", 0, 0ms, 1'000'000'000, 0ns},
      {"1 kbit/s is 125 bytes a second", 1, 0ms, 125, 1s},
      {"due time is truncated to whole ns", 3, 0ms, 1, 2'666'666ns},
      {"the largest rate does not overflow", UINT32_MAX, 0ms, 1 << 20, 1953ns},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    Pacer pacer(c.rateKbps, clock.Fn());
    clock.Advance(c.sinceCreation);
    EXPECT_EQ(pacer.Due(c.bytes), c.want);
    // An unpaced pacer does not count bytes, so its total stays at zero.
    EXPECT_EQ(pacer.Accounted(), c.rateKbps == 0 ? 0 : c.bytes);
  }
}

// The steps share one pacer, so each builds on those before it. After the second, 200'000 bytes
// are accounted but 1000 ms have passed; the next two bring the total to 1'000'000, due at exactly
// 1000 ms. Lost time is thus made up by writes that need no wait.
TEST(PacerTest, SenderBehindCatchesUpWithoutWaitsThenWaitsResume) {
  struct Step {
    const char* name;
    nanoseconds advance;  // time passing before the write is accounted
    int64_t bytes;
    nanoseconds want;
  };
  // 8000 kbit/s is one byte per microsecond.
  const Step steps[] = {
      {"first write runs ahead", 0ms, 100'000, 100ms},
      {"after sleeping it off a write blocked 900 ms", 1000ms, 100'000, 0ns},
      {"catching up at full speed", 0ms, 500'000, 0ns},
      {"back on schedule exactly", 0ms, 300'000, 0ns},
      {"ahead again", 0ms, 100'000, 100ms},
      {"half the wait already passed", 50ms, 0, 50ms},
  };
  FakeClock clock;
  Pacer pacer(8000, clock.Fn());
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    clock.Advance(s.advance);
    // The last step adds no bytes and just asks for the rest of the wait: 1100 ms due less 1050 ms
    // elapsed is 50 ms.
    EXPECT_EQ(pacer.Due(s.bytes), s.want);
  }
  EXPECT_EQ(pacer.Accounted(), 1'100'000);
}

TEST(PacerTest, AccountingIgnoresNegativeCountsAndSaturates) {
  FakeClock clock;
  Pacer pacer(1, clock.Fn());
  EXPECT_EQ(pacer.Due(-1), 0ns);
  EXPECT_EQ(pacer.Accounted(), 0);

  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  EXPECT_GT(pacer.Due(kMax), 0ns);
  // The count is already at its maximum, so adding to it again has to stop there instead of
  // overflowing.
  const auto again = pacer.Due(kMax);
  EXPECT_EQ(pacer.Accounted(), kMax);
  // At 125 bytes a second this total takes far longer than 64-bit nanoseconds can express, so the
  // wait must be capped and not wrap to a small or negative value.
  EXPECT_GT(again, 24h * 365 * 100);
}

TEST(PacerTest, WaitReturnsAtOnceWhenNothingIsDue) {
  FakeClock clock;
  Pacer behind(8000, clock.Fn());
  clock.Advance(1s);
  behind.Wait(1000);  // behind schedule: returns without sleeping
  EXPECT_EQ(behind.Accounted(), 1000);

  Pacer unpaced = NewPacer(0);
  unpaced.Wait(int64_t{1} << 40);
  EXPECT_EQ(unpaced.RateKbps(), 0u);
  EXPECT_EQ(unpaced.Accounted(), 0);
  EXPECT_EQ(unpaced.Due(1), 0ns);
}

// A paced stream sender's write never carries more than a few ms at its rate,
// so every 100 ms sample gets an even share; unpaced it keeps the asked size.
TEST(PacerTest, PiecesAreBoundedByTheRate) {
  struct Case {
    const char* name;
    uint32_t rateKbps;
    size_t want;
  };
  const Case cases[] = {
      {"1 Mbit/s", 1000, 128 << 10},
      {"50 Mbit/s", 50'000, 128 << 10},
      {"1000 Mbit/s, asked 128 KiB", 1'000'000, 128 << 10},
      {"1000 Mbit/s, asked 1 MiB", 1'000'000, 1 << 20},
      {"asked less than the smallest piece", 1000, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    Pacer pacer(c.rateKbps, clock.Fn());
    const size_t piece = pacer.PieceSize(c.want);
    // The bytes that the rate allows in one kPieceTime: kbit/s * 125 is bytes a second, and the
    // division by 1000 turns milliseconds into seconds.
    const auto perPiece = static_cast<size_t>(c.rateKbps) * 125 * kPieceTime.count() / 1000;
    EXPECT_GT(piece, 0u);
    EXPECT_LE(piece, c.want);
    EXPECT_LE(piece, std::max(perPiece, kMinPiece));
    // kMinPiece raises the share of a slow rate, but the asked size has the last word: asking for
    // 100 bytes gives 100.
    EXPECT_EQ(piece, std::min(c.want, std::max(perPiece, kMinPiece)));

    // A sender whose writes complete at once and whose sleeps are exact puts
    // the rate's bytes into every 100 ms bucket, give or take one piece.
    std::vector<int64_t> buckets(20);
    const auto start = clock.now;
    for (;;) {
      const auto idx = static_cast<size_t>((clock.now - start) / 100ms);
      if (idx >= buckets.size()) break;
      buckets[idx] += static_cast<int64_t>(piece);
      // Nothing else moves the clock, so the loop ends when the waits add up to 2 s, the span of
      // the 20 buckets.
      clock.Advance(pacer.Due(static_cast<int64_t>(piece)));
    }
    // A tenth of a second's bytes: 12'500 at 1000 kbit/s.
    const auto perBucket = static_cast<int64_t>(c.rateKbps) * 125 / 10;
    for (size_t i = 0; i + 1 < buckets.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_LE(std::abs(buckets[i] - perBucket), static_cast<int64_t>(piece));
    }
  }
}

TEST(PacerTest, UnpacedPiecesKeepTheAskedSize) {
  FakeClock clock;
  const Pacer pacer(0, clock.Fn());
  EXPECT_EQ(pacer.PieceSize(1 << 20), size_t{1} << 20);
  EXPECT_EQ(pacer.PieceSize(1), 1u);
}

}  // namespace
}  // namespace korvane::proto
