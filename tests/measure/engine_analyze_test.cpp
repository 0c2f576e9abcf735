/*
 * Feeds hand-built throughput series to Analyze and medianMbps and compares the results with
 * tables. Runs lays out stretches of equal samples as {count, Mbps} pairs, and With then
 * overwrites some of them at a regular step. Samples stand for 100 ms, which is how 30 of them put
 * a knee at 3000 ms.
 */
#include <gtest/gtest.h>

#include "engine_samples.h"
#include "measure/analyze.h"

namespace korvane::measure {
namespace {

using testing::Runs;
using testing::With;

struct AnalyzeCase {
  const char* name;
  std::vector<Sample> samples;
  Shape want;
};

TEST(EngineAnalyze, Shapes) {
  // BucketBytes is what the burst carried above the steady rate: (100 - 10) Mbps x 3 s / 8 =
  // 33,750,000 bytes. In the noisy row 35 of the 70 later samples become 15 and the rest stay 5:
  // middle 10, deviation 5, hence 0.50. In the transient row 14 of those 70 jump to 90, so 80 %
  // stay low.
  const AnalyzeCase cases[] = {
      {"19 samples are too few",
       Runs({{10, 100}, {9, 10}}),
       {.Confidence = "low", .Reason = "样本不足（需要至少 2 秒），不做限速判定"}},
      {"a constant rate is flat",
       Runs({{100, 37.21}}),
       {.Confidence = "high", .Reason = "全程平稳，未见掉档"}},
      {"slow start that stays up is flat",
       Runs({{1, 10}, {1, 30}, {1, 60}, {1, 90}, {96, 100}}),
       {.Confidence = "high", .Reason = "全程平稳，未见掉档"}},
      {"burst then drop, 100 samples",
       Runs({{30, 100}, {70, 10}}),
       {.Shaped = true,
        .BurstMbps = 100,
        .SteadyMbps = 10,
        .KneeMs = 3000,
        .BucketBytes = 33'750'000,
        .Confidence = "high",
        .Reason = "突发 100.0 Mbps 持续 3.00 s 后跌至 10.0 Mbps（比值 10.0，稳态变异系数 0.00）"}},
      {"burst then drop over 40 samples is medium",
       Runs({{12, 100}, {28, 10}}),
       {.Shaped = true,
        .BurstMbps = 100,
        .SteadyMbps = 10,
        .KneeMs = 1200,
        .BucketBytes = 13'500'000,
        .Confidence = "medium",
        .Reason = "突发 100.0 Mbps 持续 1.20 s 后跌至 10.0 Mbps（比值 10.0，稳态变异系数 0.00）"}},
      {"a noisy steady part is low",
       With(Runs({{30, 100}, {70, 5}}), 31, 2, 15),
       {.Shaped = true,
        .BurstMbps = 100,
        .SteadyMbps = 10,
        .KneeMs = 3000,
        .BucketBytes = 33'750'000,
        .Confidence = "low",
        .Reason = "突发 100.0 Mbps 持续 3.00 s 后跌至 10.0 Mbps（比值 10.0，稳态变异系数 0.50）"}},
      {"traffic stops",
       Runs({{30, 100}, {70, 0}}),
       {.BurstMbps = 100, .Confidence = "low", .Reason = "后半段没有流量，分不清是被限速还是断了"}},
      {"a drop to half is no drop",
       Runs({{30, 100}, {70, 50}}),
       {.BurstMbps = 100,
        .SteadyMbps = 50,
        .Confidence = "high",
        .Reason = "最佳分割点处高低两段之比仅 2.00，未见掉档"}},
      {"80 % staying low is a transient",
       With(Runs({{30, 100}, {70, 10}}), 32, 5, 90),
       {.BurstMbps = 100,
        .SteadyMbps = 10,
        .Confidence = "medium",
        .Reason = "掉档后仅 80% 的样本维持在低位，更像瞬时抖动而非限速"}},
  };
  for (const AnalyzeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the whole Shape, Reason text included, so a change of wording or of number format
    // fails here too.
    EXPECT_EQ(Analyze(c.samples), c.want);
  }
}

TEST(EngineAnalyze, Median) {
  struct Case {
    std::vector<Sample> samples;
    double want;
  };
  // An even count averages the two middle values: 9, 1, 5, 2 sorts to 1, 2, 5, 9 and gives (2 + 5)
  // / 2 = 3.5.
  const Case cases[] = {
      {{}, 0},
      {Runs({{1, 7}}), 7},
      {Runs({{1, 9}, {1, 1}, {1, 5}}), 5},
      {Runs({{1, 9}, {1, 1}, {1, 5}, {1, 2}}), 3.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples.size());
    EXPECT_DOUBLE_EQ(medianMbps(c.samples), c.want);
  }
}

}  // namespace
}  // namespace korvane::measure
