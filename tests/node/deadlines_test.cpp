/*
 * Checks the built-in deadlines and that an environment variable can lower Sniff but not raise it.
 * The environment is shared by the whole process, so the tests clear the variables they rely on or
 * set.
 */
#include "node/deadlines.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

namespace korvane::node {
namespace {

using std::chrono::milliseconds;

TEST(Deadlines, DefaultsAreTheServiceDeadlines) {
  unsetenv("KORVANE_TEST_SNIFF_MS");
  unsetenv("KORVANE_TEST_TEST_GRACE_MS");
  const Deadlines d = DeadlinesFromEnv();
  EXPECT_EQ(d.Sniff, std::chrono::seconds(15));
  EXPECT_EQ(d.TestGrace, std::chrono::seconds(20));
  EXPECT_EQ(d.UpRead, std::chrono::seconds(25));
  EXPECT_EQ(d.UpGrace, std::chrono::seconds(10));
  EXPECT_EQ(d.WebWrite, std::chrono::seconds(15));
}

TEST(Deadlines, AVariableCanOnlyShorten) {
  struct Case {
    const char* value;
    milliseconds want;
  };
  // The default of 15000 ms is the ceiling: 14999 is taken, while 60000, zero, negative numbers
  // and text that is not a plain whole number all give 15000.
  const Case cases[] = {
      {"1500", milliseconds(1500)}, {"14999", milliseconds(14999)}, {"15000", milliseconds(15000)},
      {"60000", milliseconds(15000)}, {"0", milliseconds(15000)},     {"-5", milliseconds(15000)},
      {"1.5", milliseconds(15000)},   {"", milliseconds(15000)},      {"10ms", milliseconds(15000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("KORVANE_TEST_SNIFF_MS", c.value, 1);
    EXPECT_EQ(DeadlinesFromEnv().Sniff, c.want);
  }
  unsetenv("KORVANE_TEST_SNIFF_MS");
}

}  // namespace
}  // namespace korvane::node
