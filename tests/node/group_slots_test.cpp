/*
 * Takes and releases places in per-group counters, checking that the cap, passed with each call,
 * holds per group.
 */
#include "node/group_slots.h"

#include <gtest/gtest.h>

namespace korvane::node {
namespace {

TEST(GroupSlots, EachGroupUpToItsCapAndPlacesComeBack) {
  groupSlots slots;
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(slots.Take(7, 16)) << i;
  EXPECT_FALSE(slots.Take(7, 16)) << "the 17th stream of one group";
  EXPECT_TRUE(slots.Take(8, 16)) << "another group has places of its own";
  slots.Release(7);
  EXPECT_EQ(slots.Held(7), 15);
  EXPECT_TRUE(slots.Take(7, 16));
  // Group 8 holds one place, so 19 of these 20 releases find nothing to give back.
  for (int i = 0; i < 20; ++i) slots.Release(8);
  EXPECT_EQ(slots.Held(8), 0) << "releasing more than was taken holds nothing";
  EXPECT_TRUE(slots.Take(8, 1));
  EXPECT_FALSE(slots.Take(9, 0));
  EXPECT_EQ(slots.Held(9), 0);
}

}  // namespace
}  // namespace korvane::node
