/*
 * Checks the two rules behind repeated posts: MayPass tells whether a status is worth another try,
 * and WaitBefore gives the pause before an attempt, or nullopt when the center asks for too long a
 * one.
 */
#include "directory/retry.h"

#include <gtest/gtest.h>

namespace korvane::directory {
namespace {

using std::chrono::milliseconds;

TEST(Retry, WhichFailuresMayPass) {
  struct Case {
    int status;
    bool mayPass;
  };
  // 0 is no HTTP status at all and counts as passing, like 408, 429 and the 5xx codes here.
  const Case cases[] = {{0, true},    {408, true},  {429, true},  {500, true},  {502, true}, {503, true},
                        {507, true},  {400, false}, {401, false}, {403, false}, {404, false},
                        {413, false}, {200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(MayPass(c.status), c.mayPass);
  }
}

TEST(Retry, WaitsHonourRetryAfterUpToTheBound) {
  struct Case {
    int attempt;
    const char* retryAfter;
    std::optional<milliseconds> want;
  };
  // Attempt 2 is the first repeat. The pause starts at 1000 ms and doubles, so attempt 4 waits
  // 4000 ms. Whole seconds from 0 to 10 replace it, with blanks around them ignored; a negative
  // number, a fraction or a date leaves the back-off in place.
  const Case cases[] = {
      {2, "", milliseconds(1000)},
      {3, "", milliseconds(2000)},
      {4, "", milliseconds(4000)},
      {2, "5", milliseconds(5000)},
      {2, " 3 ", milliseconds(3000)},
      {3, "0", milliseconds(0)},
      {2, "10", milliseconds(10000)},
      {2, "11", std::nullopt},  // longer than the client waits: kept for later
      {2, "600", std::nullopt},
      {2, "Wed, 21 Oct 2015 07:28:00 GMT", milliseconds(1000)},  // a date is no advice
      {2, "-4", milliseconds(1000)},
      {2, "1.5", milliseconds(1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.attempt) + " after \"" + c.retryAfter + "\"");
    EXPECT_EQ(WaitBefore(c.attempt, c.retryAfter), c.want);
  }
}

}  // namespace
}  // namespace korvane::directory
