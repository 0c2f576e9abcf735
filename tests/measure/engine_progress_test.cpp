/*
 * Follows byte counts on their way to reported rates. Buckets adds bytes into 100 ms counters,
 * toSamples turns such counters into Mbps samples, and ProgressMeter works out the rate between
 * two ticks from a running total. Times are passed in as plain durations, so apart from the last
 * test nothing reads a clock.
 */
#include <gtest/gtest.h>

#include <vector>

#include "measure/buckets.h"
#include "measure/progress.h"

namespace korvane::measure {
namespace {

using std::chrono::milliseconds;

TEST(EngineProgress, ToSamples) {
  struct Case {
    const char* name;
    size_t buckets;
    base::Duration elapsed;
    size_t want;
  };
  // The count is elapsed / 100 ms, rounded down, but at least 1 and at most the number of buckets:
  // 10030 ms gives 100, while 5000 ms would give 50 and is held to 12.
  const Case cases[] = {
      {"10 s ending after 10.03 s", 102, milliseconds(10030), 100},
      {"under 100 ms still one", 102, milliseconds(50), 1},
      {"elapsed beyond the buckets", 12, milliseconds(5000), 12},
      {"no buckets", 0, milliseconds(5000), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> b(c.buckets, 1'250'000);  // 100 Mbps per 100 ms
    const auto s = toSamples(b, c.elapsed);
    ASSERT_EQ(s.size(), c.want);
    for (size_t i = 0; i < s.size(); ++i) {
      EXPECT_EQ(s[i].TMs, static_cast<int>(i) * 100);
      EXPECT_EQ(s[i].Mbps, 100);
    }
  }
}

TEST(EngineProgress, SampleRatesRoundToTwoDecimals) {
  // Bytes x 8 / 0.1 s: 125 bytes make 10,000 bit/s, or 0.01 Mbps.
  const std::vector<int64_t> b = {1'234'567, 125, 0};
  const auto s = toSamples(b, milliseconds(300));
  ASSERT_EQ(s.size(), 3u);
  EXPECT_DOUBLE_EQ(s[0].Mbps, 98.77);  // 98.76536
  EXPECT_DOUBLE_EQ(s[1].Mbps, 0.01);
  EXPECT_DOUBLE_EQ(s[2].Mbps, 0);
}

TEST(EngineProgress, BucketsDropWhatFallsOutside) {
  // One second needs 10 counters, and 2 extra ones take late data.
  Buckets b(milliseconds(1000));  // 12 counters
  ASSERT_EQ(b.size(), 12u);
  b.Add(milliseconds(-1), 7);
  b.Add(milliseconds(0), 1);
  b.Add(milliseconds(99), 2);
  b.Add(milliseconds(100), 4);
  b.Add(milliseconds(1199), 8);   // the last extra counter
  b.Add(milliseconds(1200), 16);  // beyond the list
  // 1 + 2 + 4 + 8; the 7 from before the start and the 16 past the end are gone.
  EXPECT_EQ(b.Sum(), 15);
  const auto snap = b.Snapshot();
  EXPECT_EQ(snap[0], 3);
  EXPECT_EQ(snap[1], 4);
  EXPECT_EQ(snap[11], 8);
}

TEST(EngineProgress, MeterReportsRateSinceLastTick) {
  const Deadline start{};
  ProgressMeter m(start);
  struct Tick {
    base::Duration at;
    int64_t total;
    std::optional<records::Progress> want;
  };
  // The rows share one meter, so their order matters. The skipped tick must not move the baseline:
  // the third row gets (3,750,000 - 2,500,000) x 8 / 0.2 s = 50 Mbps, where counting from
  // 3,000,000 would give 30. TotalMB divides by 1024 x 1024.
  const Tick ticks[] = {
      {milliseconds(200), 2'500'000, records::Progress{.TMs = 200, .Mbps = 100, .TotalMB = 2.38}},
      {milliseconds(200), 3'000'000, std::nullopt},  // no time passed: skipped
      {milliseconds(400), 3'750'000, records::Progress{.TMs = 400, .Mbps = 50, .TotalMB = 3.58}},
      {milliseconds(650), 3'750'000, records::Progress{.TMs = 650, .Mbps = 0, .TotalMB = 3.58}},
  };
  for (const Tick& t : ticks) {
    SCOPED_TRACE(t.at.count());
    EXPECT_EQ(m.Tick(start + t.at, t.total), t.want);
  }
}

TEST(EngineProgress, NoCallbackNoReporter) {
  Buckets b(milliseconds(1000));
  // A null callback still yields an object, so callers can call Stop without a check, even twice.
  auto watch = watchProgress(b, Clock::now(), milliseconds(1000), nullptr);
  EXPECT_FALSE(watch->Running());
  watch->Stop();
  watch->Stop();
}

}  // namespace
}  // namespace korvane::measure
