#include "backends.h"

namespace korvane::pgstore::testing {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

using LimitCases = Stores;

// One key's window, its hits alternated between two centers: the count is
// the key's, not each center's.
TEST_P(LimitCases, AWindowCountsEveryCentersHitsAndSlides) {
  struct Step {
    base::Duration after;  // time passed before this hit
    bool allowed;
    bool fullAfter;
  };
  const Step steps[] = {
      {{}, true, false},         {seconds(10), true, false}, {seconds(10), true, true},  // three in the hour
      {seconds(10), false, true},                                                        // a fourth: refused, not counted
      {minutes(60) - seconds(30), true, true},  // the first hit has left the window
      {seconds(10), true, true},                // and the second: room for one again
      {{}, false, true},
  };
  const auto window = std::chrono::hours(1);
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i);
    advance(s.after);
    mailer::Limiter& via = i++ % 2 ? peerLimits() : limits();
    EXPECT_EQ(via.Allow("auth-ip:203.0.113.9", 3, window), s.allowed);
    EXPECT_EQ(limits().Full("auth-ip:203.0.113.9", 3, window), s.fullAfter);
  }
  EXPECT_FALSE(limits().Full("auth-ip:198.51.100.1", 3, window)) << "another key has its own window";
  EXPECT_FALSE(limits().Allow("x", 0, window)) << "a limit of 0 allows nothing";
  EXPECT_TRUE(limits().Full("x", 0, window));

  advance(window + seconds(1));
  limits().Sweep(window);
  EXPECT_TRUE(peerLimits().Allow("auth-ip:203.0.113.9", 1, window)) << "swept: the key starts afresh";
}

// What a caller that may not wait is told: the counters in memory always
// know; the shared windows know what they were told within the last second.
TEST_P(LimitCases, KnownFullIsWhatTheLimiterLearnedAMomentAgo) {
  const auto window = std::chrono::hours(1);
  const auto askAgain = [this](std::optional<bool> memory) { return pg() ? std::nullopt : memory; };
  EXPECT_EQ(limits().KnownFull("miss:k", 1, window), askAgain(false)) << "nothing asked yet";
  EXPECT_TRUE(limits().Allow("miss:k", 1, window));
  EXPECT_EQ(limits().KnownFull("miss:k", 1, window), true) << "the hit that filled the window";
  advance(kFullCacheLife + seconds(1));
  EXPECT_EQ(limits().KnownFull("miss:k", 1, window), askAgain(true));
  EXPECT_TRUE(limits().Full("miss:k", 1, window));
  EXPECT_EQ(limits().KnownFull("miss:k", 1, window), true) << "as Full just found";
  EXPECT_EQ(limits().KnownFull("miss:k", 0, window), true) << "a limit of 0 is always full";
}

INSTANTIATE_TEST_SUITE_P(Backends, LimitCases, ::testing::Values(Backend::Files, Backend::Postgres), BackendName);

}  // namespace
}  // namespace korvane::pgstore::testing
