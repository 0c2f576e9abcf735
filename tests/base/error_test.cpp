/*
 * Checks that an error keeps its identity through wrapping and copying while equal text counts for
 * nothing, and that formatting handles long output. The shared sentinel kBusy is wrapped once and
 * twice, and Is must find it by following causes inwards, not outwards.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace korvane::base {
namespace {

const Error kBusy("node: busy");

TEST(Error, IsFindsTheSentinelThroughWraps) {
  // Wrap takes the finished message and adds nothing of its own, so the cause's text is joined in
  // by hand: "lease: node: busy", then "test 7: lease: node: busy".
  const Error once = Error::Wrap(Sprintf("lease: %s", kBusy.Message().c_str()), kBusy);
  const Error twice = Error::Wrap("test 7: " + once.Message(), once);
  EXPECT_EQ(twice.Message(), "test 7: lease: node: busy");
  EXPECT_TRUE(Is(kBusy, kBusy));
  EXPECT_TRUE(Is(once, kBusy));
  EXPECT_TRUE(Is(twice, kBusy));
  EXPECT_TRUE(Is(twice, once));
  EXPECT_FALSE(Is(once, twice));  // a cause does not contain its wrapper
  ASSERT_NE(twice.Cause(), nullptr);
  ASSERT_NE(twice.Cause()->Cause(), nullptr);
  EXPECT_EQ(twice.Cause()->Cause()->Message(), "node: busy");
  EXPECT_EQ(kBusy.Cause(), nullptr);
}

TEST(Error, SameTextIsNotTheSameError) {
  const Error lookalike("node: busy");
  EXPECT_FALSE(Is(lookalike, kBusy));
  EXPECT_FALSE(Is(Error::Wrap("x", lookalike), kBusy));
}

TEST(Error, CopiesStayRecognisable) {
  Error copy = kBusy;
  EXPECT_TRUE(Is(copy, kBusy));
  const Error wrapped = Error::Wrap("w", copy);
  copy = Error("other");  // reassigning the copy leaves the wrap's cause alone
  EXPECT_TRUE(Is(wrapped, kBusy));
  EXPECT_FALSE(Is(copy, kBusy));
}

TEST(Sprintf, FormatsAnyLength) {
  EXPECT_EQ(Sprintf("%s", ""), "");
  EXPECT_EQ(Sprintf("%d%% of %.1f", 50, 2.26), "50% of 2.3");
  // The result is 100,002 characters long, so a formatter with a small fixed buffer would cut it.
  const std::string big(100'000, 'x');
  EXPECT_EQ(Sprintf("<%s>", big.c_str()), "<" + big + ">");
}

}  // namespace
}  // namespace korvane::base
