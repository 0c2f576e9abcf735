/*
 * Checks the arithmetic behind paced uploads: spreading acknowledged bytes over 100 ms buckets,
 * choosing the first and largest chunk for a rate, and adapting the chunk to how long the last
 * answer took. chunkPlan sets the limits that nextChunk then has to keep.
 */
#include <gtest/gtest.h>

#include <vector>

#include "measure/wrap_upload_plan.h"

namespace korvane::measure {
namespace {

using std::chrono::milliseconds;

TEST(EngineWrapPlan, SpreadSharesBytesByOverlap) {
  struct Case {
    const char* name;
    milliseconds from, to;
    int64_t bytes;
    std::vector<int64_t> want;  // the first buckets of a 1 s test
  };
  // The first case spans 200 ms, of which 50, 100 and 50 fall into buckets 2, 3 and 4. Truncated
  // shares may lose a few bytes: 1000 over three buckets adds up to 999.
  const Case cases[] = {
      {"0.25 s to 0.45 s: a quarter, a half, a quarter",
       milliseconds(250),
       milliseconds(450),
       1'000'000,
       {0, 0, 250'000, 500'000, 250'000, 0}},
      {"inside one bucket", milliseconds(110), milliseconds(190), 777, {0, 777, 0, 0, 0, 0}},
      {"an empty span lands at its start", milliseconds(300), milliseconds(300), 5000, {0, 0, 0, 5000, 0, 0}},
      {"a reversed span too", milliseconds(300), milliseconds(200), 5000, {0, 0, 0, 5000, 0, 0}},
      {"whole buckets, shares truncated", milliseconds(0), milliseconds(300), 1000, {333, 333, 333, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Buckets buckets(milliseconds(1000));
    spread(buckets, c.from, c.to, c.bytes);
    const auto got = buckets.Snapshot();
    EXPECT_EQ(std::vector<int64_t>(got.begin(), got.begin() + 6), c.want);
  }
}

TEST(EngineWrapPlan, SpreadDropsWhatFallsOutsideTheList) {
  Buckets buckets(milliseconds(200));  // 4 buckets: 0..399 ms
  // Half of the span lies past the last bucket; its 500 bytes are dropped, not added to bucket 3.
  spread(buckets, milliseconds(300), milliseconds(500), 1000);
  EXPECT_EQ(buckets.Snapshot(), (std::vector<int64_t>{0, 0, 0, 500}));
}

TEST(EngineWrapPlan, ChunkPlanFollowsTheRate) {
  struct Case {
    uint32_t kbps;
    size_t first, limit;
  };
  // 8000 kbit/s is 1,000,000 bytes a second, so a quarter second is 250,000. At 100 kbit/s that
  // would be 3125, which the floor raises to 16384. At 100,000 the limit is 3,125,000, but the
  // first chunk still starts at 256 KiB.
  const Case cases[] = {
      {0, 256 * 1024, 8 << 20},  // unpaced: 256 KiB up to 8 MiB
      {8000, 250'000, 250'000},  // a quarter second of 8 Mbit/s
      {100, 16384, 16384},       // never under 16 KiB
      {100'000, 256 * 1024, 3'125'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kbps);
    const ChunkPlan p = chunkPlan(c.kbps);
    EXPECT_EQ(p.First, c.first);
    EXPECT_EQ(p.Limit, c.limit);
  }
}

TEST(EngineWrapPlan, ChunkGrowsOnFastAnswersAndShrinksOnSlowOnes) {
  // Fast answers double 256 KiB up to the 8 MiB payload and stop there.
  const ChunkPlan unpaced = chunkPlan(0);
  std::vector<size_t> sizes = {unpaced.First};
  // Five doublings reach 8 MiB; the last two rounds show that it holds there.
  for (int i = 0; i < 7; ++i) sizes.push_back(nextChunk(sizes.back(), milliseconds(100), unpaced, 8 << 20));
  EXPECT_EQ(sizes, (std::vector<size_t>{256 << 10, 512 << 10, 1 << 20, 2 << 20, 4 << 20, 8 << 20, 8 << 20,
                                        8 << 20}));

  struct Case {
    const char* name;
    size_t chunk;
    milliseconds took;
    uint32_t kbps;
    size_t payload;
    size_t want;
  };
  // A double that does not fit is not trimmed to the limit or the payload: the chunk simply stays
  // as it was.
  const Case cases[] = {
      {"paced: never above a quarter second", 250'000, milliseconds(100), 8000, 8 << 20, 250'000},
      {"double must fit the payload", 1 << 20, milliseconds(100), 0, (1 << 20) + 5, 1 << 20},
      {"between 250 ms and 1 s: unchanged", 1 << 20, milliseconds(600), 0, 8 << 20, 1 << 20},
      {"over 1 s: halved", 1 << 20, milliseconds(1500), 0, 8 << 20, 512 << 10},
      {"over 1 s at 16 KiB: kept", 16384, milliseconds(1500), 0, 8 << 20, 16384},
      {"exactly 250 ms is not fast", 1 << 20, milliseconds(250), 0, 8 << 20, 1 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nextChunk(c.chunk, c.took, chunkPlan(c.kbps), c.payload), c.want);
  }
}

}  // namespace
}  // namespace korvane::measure
