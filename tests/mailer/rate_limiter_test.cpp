#include <gtest/gtest.h>

#include "mailer/rate_limiter.h"

namespace korvane::mailer {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

class LimiterTest : public ::testing::Test {
 protected:
  RateLimiter::Clock::time_point now_{hours(1000)};
  RateLimiter rl_{[this] { return now_; }};
};

TEST_F(LimiterTest, WindowSlidesAndRefusalsRecordNothing) {
  struct Step {
    seconds at;  // since the start
    bool want;
  };
  // Limit 3 per hour: hits at 0, 10 min, 20 min; refused until the first one is an hour old.
  const Step steps[] = {
      {seconds(0), true},     {seconds(600), true},  {seconds(1200), true}, {seconds(1800), false},
      {seconds(3599), false}, {seconds(3600), true},  // the hit at 0 is exactly an hour old: out
      {seconds(3601), false}, {seconds(4200), true},
  };
  const auto start = now_;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at.count());
    now_ = start + s.at;
    EXPECT_EQ(rl_.Full("k", 3, hours(1)), !s.want) << "Full says what Allow will answer";
    EXPECT_EQ(rl_.Allow("k", 3, hours(1)), s.want);
  }
  EXPECT_EQ(rl_.Hits("k"), 3u);
}

TEST_F(LimiterTest, KeysAreIndependentAndSweepForgetsOldOnes) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(rl_.Allow("ip:a", 5, hours(1)));
  EXPECT_FALSE(rl_.Allow("ip:a", 5, hours(1)));
  EXPECT_TRUE(rl_.Allow("ip:b", 5, hours(1)));
  now_ += hours(23);
  EXPECT_TRUE(rl_.Allow("rep:X", 10, hours(24)));
  now_ += hours(2);
  rl_.Sweep(hours(24));
  EXPECT_EQ(rl_.Keys(), 1u);
  EXPECT_EQ(rl_.Hits("rep:X"), 1u);
  now_ += hours(24);
  rl_.Sweep(hours(24));
  EXPECT_EQ(rl_.Keys(), 0u);
}

// Made-up keys (one per address) cannot grow the table: past its size the
// key hit longest ago goes, and a key in use stays.
TEST(Limiter, KeyTableIsCappedOldestOut) {
  RateLimiter::Clock::time_point now{hours(1000)};
  RateLimiter rl([&now] { return now; }, 3);
  ASSERT_TRUE(rl.Allow("global", 100, hours(1)));
  now += seconds(1);
  ASSERT_TRUE(rl.Allow("ip:a", 1, hours(1)));
  now += seconds(1);
  ASSERT_TRUE(rl.Allow("global", 100, hours(1)));  // global is hit again: ip:a is now the oldest
  for (int i = 0; i < 1000; ++i) {
    now += seconds(1);
    ASSERT_TRUE(rl.Allow("ip:made-up-" + std::to_string(i), 1, hours(1)));
    ASSERT_TRUE(rl.Allow("global", 100000, hours(1)));
  }
  EXPECT_EQ(rl.Keys(), 3u);
  EXPECT_EQ(rl.Hits("ip:a"), 0u) << "the oldest went first";
  EXPECT_EQ(rl.Hits("global"), 1002u) << "a key in use stays";
  EXPECT_EQ(rl.Hits("ip:made-up-999"), 1u);
  EXPECT_FALSE(rl.Full("ip:made-up-5", 1, hours(1))) << "Full adds no key";
  EXPECT_EQ(rl.Keys(), 3u);
}

}  // namespace
}  // namespace korvane::mailer
