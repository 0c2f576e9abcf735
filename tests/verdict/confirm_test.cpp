// A port named only when the rounds agree: recorded sample series of a run
// measured again in another order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recorded_rounds.h"
#include "samples.h"
#include "verdict/confirm.h"
#include "verdict/decide.h"

namespace korvane::verdict {
namespace {

using records::Result;
using testing::Measured;
using testing::Runs;

constexpr int kA = 443, kB = 8443;

// 40 samples (4 s) of each shape a port shows in these runs.
Result flat(int port, double mbps) { return Measured(port, mbps, Runs({{40, mbps}})); }
Result dropped(int port, int fastSamples, double burst, double steady, int samples = 40) {
  const double mbps = (fastSamples * burst + (samples - fastSamples) * steady) / samples;
  return Measured(port, mbps, Runs({{fastSamples, burst}, {samples - fastSamples, steady}}));
}
Result slice(int port, double mbps) { return Measured(port, mbps, Runs({{20, mbps}})); }

TEST(Confirm, RoundsDecideWhetherAPortIsNamed) {
  // A port shaper: B drops to 20 Mbit/s whenever it runs, A never does.
  const Round shaperFirst{{flat(kA, 60), dropped(kB, 15, 60, 20)}};
  const Round shaperAgain{{flat(kA, 60), dropped(kB, 12, 60, 20)}};
  // A bucket on the whole link, larger than one test: A runs inside it, B
  // spends the rest; afterwards every port runs at the link's 10 Mbit/s.
  const Round linkFirst{{flat(kA, 60), dropped(kB, 24, 60, 10)}};
  const Round linkAfter{{flat(kA, 10), flat(kB, 10)}};
  const Round linkInterleaved{{slice(kB, 10), slice(kA, 10), slice(kB, 10), slice(kA, 10)}};
  // A bucket that refilled: in the next round the port measured first shows the burst.
  const Round burstMoved{{dropped(kA, 10, 60, 10), flat(kB, 10)}};
  // Nothing repeats: B was slow once, then as fast as A.
  const Round evenAgain{{flat(kA, 60), flat(kB, 58)}};
  const Round evenInterleaved{{slice(kB, 60), slice(kA, 60), slice(kB, 59), slice(kA, 61)}};
  // B singled out in the interleaved round too.
  const Round shaperInterleaved{{dropped(kB, 5, 60, 20, 20), slice(kA, 60), slice(kB, 20), slice(kA, 60)}};
  struct Case {
    const char* name;
    std::vector<Round> rounds;
    const char* kind;
    const char* confidence;
    std::string titleStart;
  } cases[] = {
      {"two rounds agree on a shaper",
       {shaperFirst, shaperAgain},
       "port_shaping",
       "high",
       "TCP/8443 被单独限速，稳定在 20.0 Mbps"},
      {"two of three rounds agree",
       {shaperFirst, evenAgain, shaperInterleaved},
       "port_shaping",
       "medium",
       "TCP/8443 被单独限速"},
      {"a burst that only the first-measured ports ever had",
       {linkFirst, linkAfter, linkInterleaved},
       "degraded",
       "medium",
       "TCP/8443 没有被单独限速：复测时各端口一样慢，限速在整条链路上"},
      {"a burst that moves with the order",
       {linkFirst, burstMoved, linkInterleaved},
       "degraded",
       "medium",
       "TCP/8443 没有被单独限速"},
      {"nothing repeats",
       {shaperFirst, evenAgain, evenInterleaved},
       "inconclusive",
       "low",
       "TCP/8443 只在第 1 轮显得被单独对待，复测没有重现"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const records::Verdict v = Confirm(kB, c.rounds);
    EXPECT_EQ(v.Kind, c.kind) << v.Title;
    EXPECT_EQ(v.Confidence, c.confidence);
    EXPECT_EQ(v.Title.rfind(c.titleStart, 0), 0u) << v.Title;
    // Every round's rates are evidence, in order.
    ASSERT_GE(v.Evidence.size(), c.rounds.size());
    for (size_t i = 0; i < c.rounds.size(); ++i) {
      const std::string line = RoundLine(static_cast<int>(i) + 1, c.rounds[i]);
      EXPECT_EQ(v.Evidence[v.Evidence.size() - c.rounds.size() + i], line);
    }
  }
}

// Rounds as the lab recorded them: a bucket on the whole link and a shaper
// on one port, told apart only by the rounds after the first.
TEST(Confirm, RecordedRounds) {
  const auto rounds = [](const std::vector<testing::RecordedTest>& tests) {
    std::vector<Round> out;
    for (const testing::RecordedTest& t : tests) {
      const size_t i = t.Round == 0 ? 0 : static_cast<size_t>(t.Round) - 1;
      if (out.size() <= i) out.resize(i + 1);
      out[i].Tests.push_back(Measured(t.Port, t.Mbps, testing::Series(t.Samples)));
    }
    return out;
  };
  struct Case {
    const char* name;
    std::vector<Round> rounds;
    const char* firstKind;  // what the first round alone said
    const char* kind;
    const char* confidence;
  } cases[] = {
      {"a link-wide bucket larger than one test", rounds(testing::kLinkRounds), "port_shaping", "degraded",
       "medium"},
      {"a port shaper", rounds(testing::kShaperRounds), "port_shaping", "port_shaping", "high"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Result>& first = c.rounds.front().Tests;
    const std::vector<Result> peers(first.begin(), first.begin() + 1);
    EXPECT_EQ(Decide(first[1], peers).Kind, c.firstKind);
    const records::Verdict v = Confirm(7002, c.rounds);
    EXPECT_EQ(v.Kind, c.kind) << v.Title;
    EXPECT_EQ(v.Confidence, c.confidence);
  }
}

TEST(Confirm, RoundLinesGiveRatesAndKnees) {
  const Round r{{flat(kA, 60), dropped(kB, 15, 60, 20)}};
  EXPECT_EQ(RoundLine(1, r), "第 1 轮：TCP/443 60.0 Mbps → TCP/8443 35.0 Mbps（1.50s 掉档）");
  Result refused = Measured(kA, 0);
  refused.Reach = records::kReachRefused;
  EXPECT_EQ(RoundLine(2, Round{{refused, flat(kB, 20)}}), "第 2 轮：TCP/443 不通 → TCP/8443 20.0 Mbps");
}

TEST(Confirm, ANamedPortSaysHowManyRoundsAgreed) {
  const records::Verdict v = Confirm(kB, std::vector<Round>{{{flat(kA, 60), dropped(kB, 15, 60, 20)}},
                                                            {{flat(kA, 60), dropped(kB, 12, 60, 20)}}});
  EXPECT_NE(v.Detail.find("换了测量顺序复测：2 轮中 2 轮都是这个结论。"), std::string::npos) << v.Detail;
  ASSERT_TRUE(v.Shape.has_value());
  EXPECT_TRUE(v.Shape->Shaped);
  EXPECT_EQ(v.Shape->KneeMs, 1500);  // the first round's knee
}

TEST(Confirm, AConfirmationThatFailedLeavesTheFirstRound) {
  Result gone = flat(kB, 0);
  gone.Reach = records::kReachTimeout;
  const Round first{{flat(kA, 60), dropped(kB, 15, 60, 20)}};
  const records::Verdict v = Confirm(kB, std::vector<Round>{first, {{flat(kA, 60), gone}}});
  EXPECT_EQ(v.Kind, "port_shaping");
  ASSERT_GE(v.Evidence.size(), 3u);
  EXPECT_EQ(v.Evidence[v.Evidence.size() - 3], "复测没能完成，只有第 1 轮的结果");
}

TEST(Confirm, SinglesOutOnlyThePortItself) {
  struct Case {
    const char* name;
    std::vector<Result> round;
    bool singled;
  } cases[] = {
      {"port shaping", {dropped(kB, 15, 60, 20), flat(kA, 60)}, true},
      {"clearly slower without a drop", {flat(kB, 20), flat(kA, 60)}, true},
      {"dropped with the controls", {dropped(kB, 15, 60, 20), dropped(kA, 15, 60, 20)}, false},
      {"dropped to the controls' rate", {dropped(kB, 15, 60, 20), flat(kA, 20)}, false},
      {"slower than a peer that spent a burst", {flat(kB, 10), dropped(kA, 10, 60, 10)}, false},
      {"as fast as the controls", {flat(kB, 58), flat(kA, 60)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Result> peers(c.round.begin() + 1, c.round.end());
    EXPECT_EQ(SinglesOut(Decide(c.round.front(), peers), peers), c.singled);
  }
}

}  // namespace
}  // namespace korvane::verdict
