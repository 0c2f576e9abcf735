/*
 * Runs simulated transfers and refusals against made-up clock readings, so no test has to wait. A
 * helper walks a transfer step by step through a ProgressDeadline and says whether it finished in
 * time; a table of such transfers pins what the default ProgressRule lets through. Two further
 * tests call ProgressDeadline and RefusalLog directly with small round numbers to fix the exact
 * moments at which they change.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "center/progress.h"
#include "center/refusal.h"

namespace korvane::center {
namespace {

using Clock = ProgressDeadline::Clock;
using std::chrono::milliseconds;

// Feeds a transfer that moves `bytesPerStep` every `step` (after an optional
// pause) and says whether it finished `total` bytes before the deadline.
struct Transfer {
  int64_t total;
  milliseconds step;
  int64_t bytesPerStep;
  milliseconds pauseAt{0};  // a stall starting after this much time, if > 0
  milliseconds pause{0};
};

// *took is written only on success, so read it only after a true result.
bool completes(const ProgressRule& rule, const Transfer& t, milliseconds* took) {
  const Clock::time_point start{};
  ProgressDeadline d(rule, start);
  Clock::time_point now = start;
  bool paused = false;
  for (int64_t done = 0; done < t.total;) {
    now += t.step;
    // The pause is taken once, before this step's bytes are credited: with pauseAt 2000 and pause
    // 20000, the step due at 2000 ms lands at 22000 ms.
    if (!paused && t.pause.count() > 0 && now - start >= t.pauseAt) {
      now += t.pause;
      paused = true;
    }
    // The check comes before Advance, so bytes that land after the deadline cannot extend it.
    // Landing exactly on the deadline still counts.
    if (now > d.Deadline()) return false;
    done = std::min(t.total, done + t.bytesPerStep);
    d.Advance(done, now);
  }
  *took = std::chrono::duration_cast<milliseconds>(now - start);
  return true;
}

TEST(ProgressRule, HonestSlowPeersPassTricklesDoNot) {
  constexpr int64_t kMiB = 1 << 20;
  struct Case {
    const char* name;
    Transfer t;
    bool passes;
  };
  const Case cases[] = {
      // 1 Mbit/s is 1250 bytes per 10 ms: the 8 MiB publish takes about 67 s.
      {"8 MiB at 1 Mbit/s", {8 * kMiB, milliseconds(10), 1250}, true},
      {"8 MiB at 128 kbit/s", {8 * kMiB, milliseconds(100), 1600}, true},
      {"a small report in one go", {4096, milliseconds(5), 4096}, true},
      {"a small report sent in two halves 4 s apart", {4096, milliseconds(4000), 2048}, true},
      {"a body under one window's bytes must end within the window", {4096, milliseconds(6000), 2048}, false},
      {"a pause of 9 s after 1 MiB",
       {8 * kMiB, milliseconds(10), 1250, milliseconds(8000), milliseconds(9000)},
       true},
      {"a pause of 11 s after 1 MiB",
       {8 * kMiB, milliseconds(10), 1250, milliseconds(8000), milliseconds(11000)},
       false},
      {"one byte a second", {8 * kMiB, milliseconds(1000), 1}, false},
      {"just under the rate: 7 KiB/s", {8 * kMiB, milliseconds(1000), 7 << 10}, false},
      {"a fast start does not buy a later trickle",
       {8 * kMiB, milliseconds(1000), 4 * kMiB, milliseconds(2000), milliseconds(20000)},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    milliseconds took{};
    EXPECT_EQ(completes(ProgressRule{}, c.t, &took), c.passes);
    if (c.passes) std::printf("%s: %.1f s\n", c.name, took.count() / 1000.0);
  }
}

TEST(ProgressRule, DeadlineMovesOnlyWhenEnoughHasMoved) {
  const ProgressRule rule{milliseconds(1000), 100};
  const Clock::time_point t0{};
  ProgressDeadline d(rule, t0);
  EXPECT_EQ(d.Deadline(), t0 + milliseconds(1000));
  d.Advance(99, t0 + milliseconds(500));
  EXPECT_EQ(d.Deadline(), t0 + milliseconds(1000));
  // The new deadline is the time of this call plus the window, 600 + 1000, not the old deadline
  // plus 1000.
  d.Advance(100, t0 + milliseconds(600));
  EXPECT_EQ(d.Deadline(), t0 + milliseconds(1600));
  d.Advance(150, t0 + milliseconds(900));  // counted from 100, not from 0
  EXPECT_EQ(d.Deadline(), t0 + milliseconds(1600));
  d.Advance(200, t0 + milliseconds(1200));
  EXPECT_EQ(d.Deadline(), t0 + milliseconds(2200));
}

TEST(RefusalLog, AtMostOneLineAPeriodCountingEveryRefusal) {
  RefusalLog log(std::chrono::seconds(10));
  const Clock::time_point t0{};
  struct Step {
    int atMs;
    std::optional<uint64_t> logged;
  };
  // A line carries the refusals since the previous line, itself included: the 4 at 10000 are those
  // at 1, 5000, 9999 and 10000, and the 2 at 60000 are those at 10001 and 60000.
  const Step steps[] = {
      {0, 1},     {1, std::nullopt},     {5000, std::nullopt}, {9999, std::nullopt},
      {10000, 4}, {10001, std::nullopt}, {60000, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.atMs);
    EXPECT_EQ(log.Refused(t0 + milliseconds(s.atMs)), s.logged);
  }
}

}  // namespace
}  // namespace korvane::center
