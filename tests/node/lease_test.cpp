#include "node/lease.h"

#include <gtest/gtest.h>

namespace korvane::node {
namespace {

using namespace std::chrono_literals;

// A lease on a clock the test moves by hand.
struct LeaseTest : testing::Test {
  // Declared before the lease, whose clock function reads it afresh on each call.
  lease::Clock::time_point now = lease::Clock::time_point(1000s);
  lease l{[this] { return now; }};
};

TEST_F(LeaseTest, GraceAfterLastDoneThenNextGroup) {
  ASSERT_TRUE(l.acquire(1, 30s));
  EXPECT_FALSE(l.acquire(2, 30s));
  now += 1s;
  l.done(1);
  // The steps add up: the refusals come 0, 3 and 5 s after done, and the next move passes 6 s by
  // one nanosecond.
  for (auto step : {0s, 3s, 2s}) {
    now += step;
    EXPECT_FALSE(l.acquire(2, 30s)) << "within the 6 s grace";
  }
  now += 1s + 1ns;
  EXPECT_TRUE(l.acquire(2, 30s));
  // The refused list was emptied with the change of holder.
  const auto s = l.state();
  EXPECT_EQ(s.Holder, 2u);
  EXPECT_TRUE(s.Busy);
  EXPECT_EQ(s.Waiting, 0);
}

TEST_F(LeaseTest, ParallelStreamsHoldUntilTheLastDone) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(l.acquire(7, 60s));
  for (int i = 0; i < 3; ++i) {
    l.done(7);
    // Longer than the grace, so a grace started by an early done would show as idle.
    now += 10s;
    EXPECT_TRUE(l.state().Busy) << "after done " << i + 1;
  }
  l.done(7);
  now += 5s;
  EXPECT_TRUE(l.state().Busy);
  now += 1s + 1ns;
  EXPECT_FALSE(l.state().Busy);
}

TEST_F(LeaseTest, HolderMayShortenItsClaim) {
  ASSERT_TRUE(l.acquire(1, 60s));
  // The holder's second acquire replaces the 60 s claim instead of keeping the later end.
  ASSERT_TRUE(l.acquire(1, 5s));
  now += 5s + 1ns;
  EXPECT_FALSE(l.state().Busy);
  EXPECT_TRUE(l.acquire(2, 1s));
}

TEST_F(LeaseTest, ZeroIDAndStrangersLeaveItAlone) {
  EXPECT_FALSE(l.acquire(0, 30s)) << "test ID 0 is no group";
  EXPECT_FALSE(l.state().Busy);
  ASSERT_TRUE(l.acquire(5, 30s));
  EXPECT_FALSE(l.acquire(0, 30s));
  EXPECT_EQ(l.state().Waiting, 0) << "and is not counted as waiting";
  now += 31s;
  ASSERT_TRUE(l.acquire(1, 30s));
  l.done(2);
  l.done(0);
  now += 7s;
  EXPECT_TRUE(l.state().Busy) << "done by another group must not start the grace";
}

TEST_F(LeaseTest, WaitingCountsRecentRefusals) {
  ASSERT_TRUE(l.acquire(1, 600s));
  EXPECT_FALSE(l.acquire(2, 30s));  // at t0
  now += 9s;
  EXPECT_FALSE(l.acquire(3, 30s));  // at t0+9
  now += 3s;                        // refused 12 s and 3 s ago
  EXPECT_EQ(l.state().Waiting, 1);
  now += 6min;
  EXPECT_FALSE(l.acquire(4, 30s));  // prunes 2 and 3
  EXPECT_EQ(l.state().Waiting, 1);
  now += 11s;
  EXPECT_EQ(l.state().Waiting, 0);
}

TEST_F(LeaseTest, IdleNodeReportsNobodyWaiting) {
  ASSERT_TRUE(l.acquire(1, 10s));
  EXPECT_FALSE(l.acquire(2, 10s));
  now += 10s + 1ns;
  const auto s = l.state();
  EXPECT_FALSE(s.Busy);
  EXPECT_EQ(s.Waiting, 0);
  // The last holder is still reported after its claim has run out.
  EXPECT_EQ(s.Holder, 1u);
}

TEST_F(LeaseTest, RefusedIDsAreBounded) {
  ASSERT_TRUE(l.acquire(1, 600s));
  for (uint64_t id = 2; id < 2 + lease::kMaxTurnedAway + 100; ++id) {
    EXPECT_FALSE(l.acquire(id, 1s));
    now += 1ms;
  }
  EXPECT_EQ(l.state().Waiting, static_cast<int>(lease::kMaxTurnedAway));
}

}  // namespace
}  // namespace korvane::node
