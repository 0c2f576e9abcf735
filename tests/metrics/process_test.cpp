/*
 * Tests the process metrics in three steps: the parser for a stat line on fixed text, the
 * descriptor count on the running test process, and the rendered text of a Registry holding live
 * values.
 */
#include "metrics/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace korvane::metrics {
namespace {

TEST(ProcessMetrics, StartTicksComeFromFieldTwentyTwo) {
  // Fields are counted from the last closing parenthesis. In "7 (a) b (c) R 1 ..." the R is
  // therefore field 3 and 55 is field 22. A line with too few fields or no parentheses gives no
  // value instead of zero.
  struct Case {
    const char* stat;
    std::optional<unsigned long long> ticks;
  } cases[] = {
      {"4242 (korvaned) S 1 4242 4242 0 -1 4194560 600 0 0 0 5 3 0 0 20 0 13 0 987654 473800704 3761",
       987654},
      // The command name is the program's to choose: blanks and parentheses included.
      {"7 (a) b (c) R 1 7 7 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 55 1 1", 55},
      {"7 (short) S 1 2 3", std::nullopt},
      {"no parentheses at all", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stat);
    EXPECT_EQ(StartTicks(c.stat), c.ticks);
  }
}

TEST(ProcessMetrics, OpenDescriptorsFollowWhatTheProcessOpens) {
  const auto before = OpenDescriptors();
  ASSERT_TRUE(before);
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  // Only the difference is checked, since the starting count depends on how the test was launched.
  EXPECT_EQ(OpenDescriptors(), *before + 1);
  ::close(fd);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(ProcessMetrics, WritesTheStandardNamesWithLiveValues) {
  Registry r;
  AddProcessMetrics(r);
  const std::string text = r.Text();
  const auto value = [&text](const std::string& name) {
    // The newline and the blank around the name match a whole sample name at the start of a line;
    // the offset of 2 below skips both.
    const auto at = text.find("\n" + name + " ");
    EXPECT_NE(at, std::string::npos) << name << " in\n" << text;
    return at == std::string::npos ? -1.0 : std::stod(text.substr(at + name.size() + 2));
  };
  EXPECT_GT(value("process_resident_memory_bytes"), 1 << 20);
  EXPECT_GE(value("process_virtual_memory_bytes"), value("process_resident_memory_bytes"));
  EXPECT_GE(value("process_open_fds"), 3);
  EXPECT_GE(value("process_max_fds"), value("process_open_fds"));
  EXPECT_GT(value("process_cpu_seconds_total"), 0);
  const double now = static_cast<double>(::time(nullptr));
  const double started = value("process_start_time_seconds");
  // time() drops the fraction of a second, so a start just before now may look later; one second
  // of slack covers that.
  EXPECT_LE(started, now + 1);
  EXPECT_GT(started, now - 3600) << "this test process started within the hour";
}

}  // namespace
}  // namespace korvane::metrics
