/*
 * Checks how Analyze reads a series of speed samples taken every 100 ms: whether a fast start
 * falls to a lower steady rate, when, and how sure that is. The first table compares whole shapes,
 * the second sets series just on either side of each threshold, and the last test covers the
 * median by itself. The expected reasons are the exact texts, so a change in wording or rounding
 * fails here as well as a change in judgement.
 */
#include <gtest/gtest.h>

#include "samples.h"
#include "verdict/analyze.h"

namespace korvane::verdict {
namespace {

using testing::Runs;
using testing::With;

struct AnalyzeCase {
  const char* name;
  std::vector<records::Sample> samples;
  // Fields a case doesn't name keep their defaults and are compared too, so an unshaped case also
  // demands a zero knee and bucket.
  records::Shape want;
};

TEST(EngineAnalyze, Shapes) {
  // In the 100-sample burst the knee is 30 samples × 100 ms = 3000 ms, and the bucket is what
  // passed above the steady rate: (100 − 10) Mbps × 3 s / 8 = 33,750,000 bytes. The noisy case
  // alternates 5 and 15, so its steady rate is still 10 but its variation is 0.50. In the
  // transient case every fifth steady sample is raised to 90: 14 of 70 are high, 56 stay low,
  // which is 80 %, and the median remains 10.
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
    EXPECT_EQ(Analyze(c.samples), c.want);
  }
}

// `count` samples alternating mid − d, mid + d after `first`: a steady part
// whose variation is d·sqrt(count/(count−1))/mid.
std::vector<records::Sample> Alternating(std::vector<records::Sample> first, int count, double mid,
                                         double d) {
  // The time stamps carry on from the samples already there. The formula above needs an even
  // count, otherwise the lows outnumber the highs and the mean is no longer mid. For 70 samples
  // around 10, d = 1.48 gives 0.1491 and 1.49 gives 0.1501.
  for (int i = 0; i < count; ++i)
    first.push_back({.TMs = static_cast<int>(first.size()) * 100, .Mbps = i % 2 == 0 ? mid - d : mid + d});
  return first;
}

// Each threshold of the analysis from both sides.
TEST(EngineAnalyze, Boundaries) {
  // Ratios of 2.5, 3 and 5 count as reached when met exactly, and the unrounded value decides:
  // 24.99 / 10 prints as 2.50 yet is no drop. Variation is the sample standard deviation over the
  // mean of the steady part. With three of 20 steady samples at 40 and the rest at 10, the share
  // is 17 / 20 = 0.85, the mean 14.5 and the deviation about 10.99, hence 0.76. High confidence
  // takes 50 samples, a ratio of 5 and a variation under 0.15 together; missing one of them lowers
  // it.
  struct Case {
    const char* name;
    std::vector<records::Sample> samples;
    bool shaped;
    const char* confidence;
    const char* reason;
    int kneeMs;
  } cases[] = {
      {"ratio exactly 2.5 is a drop", Runs({{30, 25}, {70, 10}}), true, "low",
       "突发 25.0 Mbps 持续 3.00 s 后跌至 10.0 Mbps（比值 2.5，稳态变异系数 0.00）", 3000},
      {"ratio just below 2.5 is none", Runs({{30, 24.99}, {70, 10}}), false, "high",
       "最佳分割点处高低两段之比仅 2.50，未见掉档", 0},
      {"share exactly 0.85 stays low", With(Runs({{30, 100}, {20, 10}}), 32, 7, 40), true, "low",
       "突发 100.0 Mbps 持续 3.00 s 后跌至 10.0 Mbps（比值 10.0，稳态变异系数 0.76）", 3000},
      {"share 0.80 is a transient", With(Runs({{30, 100}, {20, 10}}), 32, 5, 40), false, "medium",
       "掉档后仅 80% 的样本维持在低位，更像瞬时抖动而非限速", 0},
      {"49 samples are not enough for high", Runs({{15, 100}, {34, 10}}), true, "medium",
       "突发 100.0 Mbps 持续 1.50 s 后跌至 10.0 Mbps（比值 10.0，稳态变异系数 0.00）", 1500},
      {"50 samples are", Runs({{15, 100}, {35, 10}}), true, "high",
       "突发 100.0 Mbps 持续 1.50 s 后跌至 10.0 Mbps（比值 10.0，稳态变异系数 0.00）", 1500},
      {"ratio exactly 3 is medium", Runs({{30, 30}, {70, 10}}), true, "medium",
       "突发 30.0 Mbps 持续 3.00 s 后跌至 10.0 Mbps（比值 3.0，稳态变异系数 0.00）", 3000},
      {"ratio just below 3 is low", Runs({{30, 29.99}, {70, 10}}), true, "low",
       "突发 30.0 Mbps 持续 3.00 s 后跌至 10.0 Mbps（比值 3.0，稳态变异系数 0.00）", 3000},
      {"ratio exactly 5 is high", Runs({{30, 50}, {70, 10}}), true, "high",
       "突发 50.0 Mbps 持续 3.00 s 后跌至 10.0 Mbps（比值 5.0，稳态变异系数 0.00）", 3000},
      {"ratio just below 5 is medium", Runs({{30, 49.99}, {70, 10}}), true, "medium",
       "突发 50.0 Mbps 持续 3.00 s 后跌至 10.0 Mbps（比值 5.0，稳态变异系数 0.00）", 3000},
      {"variation just below 0.15 is high", Alternating(Runs({{30, 100}}), 70, 10, 1.48), true, "high",
       "突发 100.0 Mbps 持续 3.00 s 后跌至 10.0 Mbps（比值 10.0，稳态变异系数 0.15）", 3000},
      {"variation just above 0.15 is medium", Alternating(Runs({{30, 100}}), 70, 10, 1.49), true, "medium",
       "突发 100.0 Mbps 持续 3.00 s 后跌至 10.0 Mbps（比值 10.0，稳态变异系数 0.15）", 3000},
      {"variation just below 0.35 is medium", Alternating(Runs({{30, 40}}), 70, 10, 3.47), true, "medium",
       "突发 40.0 Mbps 持续 3.00 s 后跌至 10.0 Mbps（比值 4.0，稳态变异系数 0.35）", 3000},
      {"variation just above 0.35 is low", Alternating(Runs({{30, 40}}), 70, 10, 3.48), true, "low",
       "突发 40.0 Mbps 持续 3.00 s 后跌至 10.0 Mbps（比值 4.0，稳态变异系数 0.35）", 3000},
      {"steady exactly 0.01 is no traffic", Runs({{30, 100}, {70, 0.01}}), false, "low",
       "后半段没有流量，分不清是被限速还是断了", 0},
      {"steady 0.02 is traffic", Runs({{30, 100}, {70, 0.02}}), true, "high",
       "突发 100.0 Mbps 持续 3.00 s 后跌至 0.0 Mbps（比值 5000.0，稳态变异系数 0.00）", 3000},
      // The sample between the parts is the overall mean and n = 2k + 1: the
      // splits at 10 and 11 score exactly the same.
      {"equal scores keep the earlier split", Runs({{10, 100}, {1, 55}, {10, 10}}), true, "low",
       "突发 100.0 Mbps 持续 1.00 s 后跌至 10.0 Mbps（比值 10.0，稳态变异系数 0.96）", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const records::Shape s = Analyze(c.samples);
    EXPECT_EQ(s.Shaped, c.shaped);
    EXPECT_EQ(s.Confidence, c.confidence);
    EXPECT_EQ(s.Reason, c.reason);
    // A series not judged as shaped must report no knee, even where a best split was found.
    EXPECT_EQ(s.KneeMs, c.kneeMs);
  }
}

TEST(EngineAnalyze, Median) {
  struct Case {
    std::vector<records::Sample> samples;
    double want;
  };
  // The inputs are unsorted on purpose of the check: 9, 1, 5, 2 sorts to 1, 2, 5, 9, whose two
  // middle values average 3.5. An empty series gives 0.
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
}  // namespace korvane::verdict
