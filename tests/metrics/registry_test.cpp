/*
 * Drives small registries through counters, gauges, callback readings and histograms, then
 * compares either the values read back or the whole written text. Each test makes its own
 * Registry, and the references it hands out are used while that registry is alive. Exact string
 * comparison makes the order of families, series and labels part of what is checked, so a change
 * to the writer's layout shows up here first.
 */
#include "metrics/registry.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace korvane::metrics {
namespace {

using namespace std::chrono_literals;

// The enumerators serve as label indexes, so their order must match the dir values {"down", "up"}:
// Down is 0 and Up is 1.
enum class Dir { Down, Up };

TEST(MetricsRegistry, WritesEveryKindInTheOrderMade) {
  Registry r;
  // Two labels of two values make four series, written with the last label changing fastest.
  auto& tests =
      r.Counters("t_tests_total", "Tests.\nBy kind.", {{"kind", {"tcp", "udp"}}, {"dir", {"down", "up"}}});
  auto& bytes = r.Counter("t_bytes_total", "Bytes.");
  auto& beat = r.Gauge("t_beat_timestamp_seconds", "Last beat.");
  int waiting = 3;
  // The callback holds waiting by reference, so waiting has to be alive whenever Text() runs.
  r.Read(Type::Gauge, "t_waiting", "Waiting.", [&waiting] { return waiting; });
  // Index 1 of kind is udp. The udp series is touched before the tcp one, yet tcp is written
  // first: order follows the declaration, not use.
  tests.At(1, Dir::Up).Add();
  tests.At(0, Dir::Down).Add(2);
  bytes.Add(1 << 20);
  beat.Set(1.5);
  waiting = 4;  // read when written, not when made

  // The newline in the help text comes out as a backslash and an n, because a raw one would end
  // the HELP line early. Series that never counted are still written, with 0.
  EXPECT_EQ(r.Text(),
            "# HELP t_tests_total Tests.\\nBy kind.\n"
            "# TYPE t_tests_total counter\n"
            "t_tests_total{kind=\"tcp\",dir=\"down\"} 2\n"
            "t_tests_total{kind=\"tcp\",dir=\"up\"} 0\n"
            "t_tests_total{kind=\"udp\",dir=\"down\"} 0\n"
            "t_tests_total{kind=\"udp\",dir=\"up\"} 1\n"
            "# HELP t_bytes_total Bytes.\n"
            "# TYPE t_bytes_total counter\n"
            "t_bytes_total 1048576\n"
            "# HELP t_beat_timestamp_seconds Last beat.\n"
            "# TYPE t_beat_timestamp_seconds gauge\n"
            "t_beat_timestamp_seconds 1.5\n"
            "# HELP t_waiting Waiting.\n"
            "# TYPE t_waiting gauge\n"
            "t_waiting 4\n");
}

TEST(MetricsRegistry, AnIndexPastTheLastValueCountsAsTheLast) {
  Registry r;
  auto& f = r.Counters("t_codes_total", "Codes.", {{"code", {"200", "404", "other"}}});
  f.At(0).Add();
  f.At(2).Add();
  f.At(7).Add();  // anything unknown lands on "other"
  EXPECT_EQ(f.At(2).Value(), 2u);
  // Reading is clamped like counting: 99 resolves to index 2, which holds one count of its own and
  // one from index 7.
  EXPECT_EQ(f.At(99).Value(), 2u);
  EXPECT_EQ(f.At(1).Value(), 0u);
}

TEST(MetricsRegistry, ShowsOnlySeriesThatCountedWhenAskedTo) {
  Registry r;
  auto& f = r.Counters("t_requests_total", "Requests.",
                       {{"route", {"GET /", "GET /r/{short}"}}, {"code", {"200", "404"}}}, Show::NonZero);
  auto& h =
      r.Histograms("t_seconds", "Latency.", {0.1}, {{"route", {"GET /", "GET /r/{short}"}}}, Show::NonZero);
  EXPECT_EQ(r.Text(),
            "# HELP t_requests_total Requests.\n# TYPE t_requests_total counter\n"
            "# HELP t_seconds Latency.\n# TYPE t_seconds histogram\n")
      << "a family that counted nothing still says what it is";
  // Of the four route and code pairs, this touches just the second route with 404, so neither the
  // text of code 200 nor that of the first route may appear.
  f.At(1, 1).Add();
  h.At(1).Observe(50ms);
  const std::string text = r.Text();
  EXPECT_NE(text.find("t_requests_total{route=\"GET /r/{short}\",code=\"404\"} 1\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("code=\"200\""), std::string::npos) << text;
  EXPECT_EQ(text.find("route=\"GET /\""), std::string::npos) << text;
  EXPECT_NE(text.find("t_seconds_count{route=\"GET /r/{short}\"} 1\n"), std::string::npos) << text;
}

TEST(MetricsHistogram, BoundsAreInclusiveAndBucketsCumulative) {
  Registry r;
  auto& h = r.Histograms("t_duration_seconds", "Durations.", {0.001, 0.01, 1}).At();
  // Durations are deliberately out of order and include two that sit exactly on a bound (1ms and
  // 10ms), one just past a bound (1001us) and one above the last bound (2s).
  struct Obs {
    std::chrono::nanoseconds d;
  } obs[] = {{500us}, {1ms}, {1001us}, {10ms}, {2s}, {0ns}};
  for (const auto& o : obs) h.Observe(o.d);
  const auto snap = h.Read();
  // Up to 0.001 s fall 500us, 1ms and 0ns, giving 3; 1001us and 10ms make it 5; nothing lies
  // between 0.01 s and 1 s, so it stays 5; 2s is counted under +Inf alone, giving 6.
  EXPECT_EQ(snap.cumulative, (std::vector<uint64_t>{3, 5, 5, 6}));
  EXPECT_EQ(snap.count, 6u) << "the count is the +Inf bucket";
  EXPECT_DOUBLE_EQ(snap.sumSeconds, 0.0005 + 0.001 + 0.001001 + 0.01 + 2);
  EXPECT_EQ(r.Text(),
            "# HELP t_duration_seconds Durations.\n# TYPE t_duration_seconds histogram\n"
            "t_duration_seconds_bucket{le=\"0.001\"} 3\n"
            "t_duration_seconds_bucket{le=\"0.01\"} 5\n"
            "t_duration_seconds_bucket{le=\"1\"} 5\n"
            "t_duration_seconds_bucket{le=\"+Inf\"} 6\n"
            "t_duration_seconds_sum 2.012501\n"
            "t_duration_seconds_count 6\n");
}

TEST(MetricsRegistry, CountsFromManyThreadsAddUpExactly) {
  Registry r;
  auto& c = r.Counter("t_total", "Adds.");
  auto& h = r.Histograms("t_seconds", "Observations.", {0.001}).At();
  constexpr int kThreads = 8, kAdds = 100000;
  {
    // The vector's destructor joins every jthread at the closing brace, so the totals below are
    // read after the last Add and Observe.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < kAdds; ++i) {
          c.Add();
          // Even i gives 10us, inside the 0.001 s bound, and odd i gives 5ms, outside it. Half of
          // the 800000 observations therefore land in the first bucket.
          h.Observe(std::chrono::microseconds(i % 2 == 0 ? 10 : 5000));
        }
      });
  }
  EXPECT_EQ(c.Value(), uint64_t{kThreads} * kAdds);
  const auto snap = h.Read();
  EXPECT_EQ(snap.cumulative, (std::vector<uint64_t>{kThreads * kAdds / 2, kThreads * kAdds}));
}

}  // namespace
}  // namespace korvane::metrics
