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

}  // namespace
}  // namespace korvane::mailer
