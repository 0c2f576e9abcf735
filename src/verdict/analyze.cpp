#include "verdict/analyze.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/format.h"
#include "records/round2.h"

namespace korvane::verdict {
namespace {

constexpr size_t kMinSamples = 20;
constexpr size_t kMinBurst = 3;
constexpr size_t kMinSteady = 10;
constexpr double kNoTraffic = 0.01;
constexpr double kMinRatio = 2.5;
constexpr double kLowBand = 0.25;
constexpr double kMinLowShare = 0.85;

double mean(std::span<const records::Sample> s) {
  double sum = 0;
  for (const records::Sample& x : s) sum += x.Mbps;
  return s.empty() ? 0 : sum / static_cast<double>(s.size());
}

__extension__ using int128 = __int128;

// Samples carry two decimals: in whole hundredths the means compare exactly,
// so a constant rate never shows a rounding-noise "drop". Clamped far above
// any real rate so the sums cannot overflow.
int64_t hundredths(double mbps) { return std::llround(std::clamp(mbps, -1e12, 1e12) * 100); }

// The split k with the highest (a − b)²·k·(n − k) where the first part is
// faster; 0 when no split has a faster first part. Ties keep the earlier k.
size_t bestSplit(std::span<const records::Sample> x) {
  const size_t n = x.size();
  std::vector<int64_t> prefix(n + 1, 0);
  for (size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + hundredths(x[i].Mbps);
  size_t best = 0;
  long double bestScore = 0;
  for (size_t k = kMinBurst; k + kMinSteady <= n; ++k) {
    const auto first = static_cast<int128>(prefix[k]);
    const auto rest = static_cast<int128>(prefix[n] - prefix[k]);
    // a − b = d / (k·(n − k)·100), so the score is d² / (k·(n − k)) up to a constant.
    const int128 d = first * static_cast<int128>(n - k) - rest * static_cast<int128>(k);
    if (d <= 0) continue;
    const long double score = static_cast<long double>(d) * static_cast<long double>(d) /
                              (static_cast<long double>(k) * static_cast<long double>(n - k));
    if (best == 0 || score > bestScore) {
      best = k;
      bestScore = score;
    }
  }
  return best;
}

// Sample standard deviation over the mean; 1 when it cannot be told.
double variation(std::span<const records::Sample> steady) {
  const double m = mean(steady);
  if (steady.size() < 2 || m <= 0) return 1;
  double sq = 0;
  for (const records::Sample& x : steady) sq += (x.Mbps - m) * (x.Mbps - m);
  return std::sqrt(sq / static_cast<double>(steady.size() - 1)) / m;
}

std::string_view confidenceOf(double ratio, double v, size_t n) {
  if (ratio >= 5 && v < 0.15 && n >= 50) return records::kConfidenceHigh;
  if (ratio >= 3 && v < 0.35) return records::kConfidenceMedium;
  return records::kConfidenceLow;
}

// The drop is found: knee, burst allowance, confidence and the reason line.
void describeDrop(records::Shape& s, std::span<const records::Sample> x, size_t k, double ratio) {
  s.Shaped = true;
  s.KneeMs = x[k].TMs;
  double burstBytes = 0;
  for (const records::Sample& b : x.first(k)) burstBytes += b.Mbps * 1e6 / 8 * 0.1;
  const double allowance = burstBytes - s.SteadyMbps * 1e6 / 8 * (s.KneeMs / 1000.0);
  s.BucketBytes = allowance > 0 ? static_cast<int64_t>(allowance) : 0;
  const double v = variation(x.subspan(k));
  s.Confidence = confidenceOf(ratio, v, x.size());
  s.Reason = base::Sprintf("突发 %.1f Mbps 持续 %.2f s 后跌至 %.1f Mbps（比值 %.1f，稳态变异系数 %.2f）",
                           s.BurstMbps, s.KneeMs / 1000.0, s.SteadyMbps, ratio, v);
}

}  // namespace

double medianMbps(std::span<const records::Sample> samples) {
  if (samples.empty()) return 0;
  std::vector<double> v;
  v.reserve(samples.size());
  for (const records::Sample& s : samples) v.push_back(s.Mbps);
  std::sort(v.begin(), v.end());
  const size_t mid = v.size() / 2;
  return v.size() % 2 == 1 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

records::Shape Analyze(std::span<const records::Sample> x) {
  records::Shape s;
  const size_t n = x.size();
  if (n < kMinSamples) {
    s.Confidence = records::kConfidenceLow;
    s.Reason = "样本不足（需要至少 2 秒），不做限速判定";
    return s;
  }
  const size_t k = bestSplit(x);
  if (k == 0) {
    s.Confidence = records::kConfidenceHigh;
    s.Reason = "全程平稳，未见掉档";
    return s;
  }
  s.BurstMbps = records::Round2(medianMbps(x.first(k)));
  s.SteadyMbps = records::Round2(medianMbps(x.subspan(k)));
  if (s.SteadyMbps <= kNoTraffic) {
    s.Confidence = records::kConfidenceLow;
    s.Reason = "后半段没有流量，分不清是被限速还是断了";
    return s;
  }
  const double ratio = s.BurstMbps / s.SteadyMbps;
  if (ratio < kMinRatio) {
    s.Confidence = records::kConfidenceHigh;
    s.Reason = base::Sprintf("最佳分割点处高低两段之比仅 %.2f，未见掉档", ratio);
    return s;
  }
  const double band = s.SteadyMbps + (s.BurstMbps - s.SteadyMbps) * kLowBand;
  const auto low = std::count_if(x.begin() + static_cast<std::ptrdiff_t>(k), x.end(),
                                 [band](const records::Sample& v) { return v.Mbps < band; });
  const double share = static_cast<double>(low) / static_cast<double>(n - k);
  if (share < kMinLowShare) {
    s.Confidence = records::kConfidenceMedium;
    s.Reason = base::Sprintf("掉档后仅 %.0f%% 的样本维持在低位，更像瞬时抖动而非限速", share * 100);
    return s;
  }
  describeDrop(s, x, k, ratio);
  return s;
}

}  // namespace korvane::verdict
