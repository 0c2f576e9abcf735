/*
 * Checks the log's time stamps, its line endings and its behaviour with several threads and at
 * program end. The fixture sends the log, which is global to the process, into a string and
 * restores output, clock and time zone afterwards. Tests that start the queued writer or end the
 * program run as death tests in a child process, so their effects do not reach the other tests.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>
#include <thread>

namespace korvane::base {
namespace {

// Routes the log into a string, stamped by a fixed clock, in the zone `tz`.
class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    // An unset TZ and an empty one are different states, so the optional stays empty when there
    // was none.
    if (const char* tz = std::getenv("TZ")) savedTz_ = tz;
    SetLogOutput(&out_);
  }
  void TearDown() override {
    // The log must let go of out_ here, before the fixture and its stream are destroyed.
    SetLogOutput(nullptr);
    SetLogClock({});
    if (savedTz_) {
      setenv("TZ", savedTz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library has to read TZ again, or the old zone could stay in effect.
    tzset();
  }
  void useZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  // 2024-02-29 20:00:05 UTC.
  static std::chrono::system_clock::time_point leapEvening() {
    return std::chrono::sys_days{std::chrono::year{2024} / 2 / 29} + std::chrono::hours{20} +
           std::chrono::seconds{5};
  }

  std::ostringstream out_;
  std::optional<std::string> savedTz_;
};

TEST_F(LogTest, StampsLocalTimeAndEndsEachLineOnce) {
  struct Case {
    const char* zone;
    std::string message, want;
  };
  // In a TZ value the sign counts hours west of UTC, so CST-8 is eight hours ahead: 20:00:05 on 29
  // February becomes 04:00:05 on 1 March. EST5 is five hours behind, 15:00:05. A final newline is
  // not doubled, and one inside a message gets no stamp of its own.
  const Case cases[] = {
      {"UTC0", "已停止", "2024/02/29 20:00:05 已停止\n"},
      {"CST-8", "line\n", "2024/03/01 04:00:05 line\n"},  // UTC+8 crosses into March
      {"EST5", "", "2024/02/29 15:00:05 \n"},
      {"UTC0", "two\nlines", "2024/02/29 20:00:05 two\nlines\n"},
  };
  SetLogClock(leapEvening);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone + (" " + c.message));
    out_.str("");
    useZone(c.zone);
    Log(c.message);
    EXPECT_EQ(out_.str(), c.want);
  }
}

TEST_F(LogTest, LogfFormatsLikePrintf) {
  useZone("UTC0");
  SetLogClock(leapEvening);
  Logf("%s %s %d%%", "GET", "/api/reports", 15);
  EXPECT_EQ(out_.str(), "2024/02/29 20:00:05 GET /api/reports 15%\n");
}

TEST_F(LogTest, ConcurrentLinesNeverInterleave) {
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) Logf("worker %d line %d %s", t, i, std::string(100, 'x').c_str());
    });
  }
  // The threads must be finished before out_ is read.
  for (auto& th : threads) th.join();
  // The pattern covers a whole line, so text from two threads mixed together fails to match, and
  // the count of 4 * 200 = 800 shows that nothing was lost.
  const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d worker \d line \d+ x{100})");
  std::istringstream in(out_.str());
  int count = 0;
  for (std::string text; std::getline(in, text); ++count) ASSERT_TRUE(std::regex_match(text, line)) << text;
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(LogDeathTest, FatalfLogsThenExitsWithOne) {
  EXPECT_EXIT(Fatalf("startup failed: %s", "boom"), testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} startup failed: boom\n$");
}

// Queued lines reach the output whole, each thread's in its order, by the
// time FlushLog returns; the check runs in a child so the queue stays there.
TEST(LogDeathTest, QueuedLinesArriveWholeAndInOrder) {
  auto child = [] {
    std::ostringstream out;
    SetLogOutput(&out);
    StartLogWriter();
    constexpr int kThreads = 4, kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) Logf("worker %d line %d", t, i);
      });
    for (auto& th : threads) th.join();
    FlushLog();
    const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d worker (\d) line (\d+))");
    std::vector<int> next(kThreads, 0);
    std::istringstream in(out.str());
    std::smatch m;
    for (std::string text; std::getline(in, text);) {
      // next holds the line number expected from each thread and advances with every match, so a
      // gap, a repeat or a swap ends the child with code 3. Too few lines at the end give code 4.
      if (!std::regex_match(text, m, line) || std::stoi(m[2]) != next[std::stoi(m[1])]++) std::_Exit(3);
    }
    for (int n : next)
      if (n != kLines) std::_Exit(4);
    // Ends the child at once, without exit handlers.
    std::_Exit(0);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

// Lines still queued when the program ends, normally or fatally, are written.
TEST(LogDeathTest, QueuedLinesAreWrittenAtExit) {
  // Neither path calls FlushLog, so the queue has to be emptied by the exit itself. std::exit runs
  // the registered exit handlers, unlike the std::_Exit used above.
  auto run = [](bool fatal) {
    StartLogWriter();
    for (int i = 0; i < 300; ++i) Logf("line %d", i);
    if (fatal) Fatalf("last");
    std::exit(0);
  };
  // The bracketed class matches the time stamp between the two messages, and the end anchor
  // requires the last queued line to be the last output.
  EXPECT_EXIT(run(false), testing::ExitedWithCode(0), "line 298\n[0-9/: ]+line 299\n$");
  EXPECT_EXIT(run(true), testing::ExitedWithCode(1), "line 299\n[0-9/: ]+last\n$");
}

}  // namespace
}  // namespace korvane::base
