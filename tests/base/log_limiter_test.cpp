#include "base/log_limiter.h"

#include <gtest/gtest.h>

namespace korvane::base {
namespace {

using std::chrono::seconds;

// One kind a minute, each kind on its own; the line let through after a
// quiet spell carries what was held back.
TEST(LogLimiter, OncePerKindPerPeriod) {
  std::chrono::steady_clock::time_point now{};
  LogLimiter limit(std::chrono::minutes(1), [&now] { return now; });
  struct Case {
    int at;  // seconds since the start
    const char* kind;
    bool allowed;
    uint64_t held;  // checked when allowed
  };
  const Case cases[] = {
      {0, "report: No space left on device", true, 0},
      {1, "report: No space left on device", false, 0},
      {2, "account: No space left on device", true, 0},
      {30, "report: No space left on device", false, 0},
      {59, "report: No space left on device", false, 0},
      {60, "report: No space left on device", true, 3},
      {61, "report: No space left on device", false, 0},
      {62, "account: No space left on device", true, 0},
      {200, "report: No space left on device", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.at) + " " + c.kind);
    now = std::chrono::steady_clock::time_point{} + seconds(c.at);
    uint64_t held = 99;
    EXPECT_EQ(limit.Allow(c.kind, &held), c.allowed);
    if (c.allowed) {
      EXPECT_EQ(held, c.held);
    }
  }
}

// The table of kinds stays bounded: new kinds past the bound share one entry.
TEST(LogLimiter, ManyKindsShareOneEntryPastTheBound) {
  std::chrono::steady_clock::time_point now{};
  LogLimiter limit(std::chrono::minutes(1), [&now] { return now; });
  int allowed = 0;
  for (int i = 0; i < 1000; ++i) allowed += limit.Allow("kind " + std::to_string(i));
  EXPECT_EQ(allowed, 257);  // 256 kinds of their own, then one line for all the rest
  EXPECT_FALSE(limit.Allow("kind 5"));
}

}  // namespace
}  // namespace korvane::base
