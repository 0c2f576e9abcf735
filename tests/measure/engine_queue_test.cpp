/*
 * Tests how throughputWith waits for a busy node, using a simulated clock and a fake test run. The
 * fake reports busy until now_ reaches freeAt, and now_ advances in the sleep callback, so long
 * waits take no real time. Runs and reported waits are recorded for the tests to compare.
 */
#include <gtest/gtest.h>

#include <vector>

#include "measure/throughput.h"

namespace korvane::measure {
namespace {

using std::chrono::seconds;

// A node that is busy until `freeAt` on a clock that only moves when the
// driver sleeps.
class QueueFixture : public ::testing::Test {
 protected:
  records::Result run(Options opts, base::Duration freeAt, bool cancelOnSleep = false) {
    const QueueClock clock{
        .now = [this] { return now_; },
        .sleep =
            [this, cancelOnSleep](const Canceler&, base::Duration d) {
              now_ += d;
              // False tells the caller that the sleep was cancelled.
              return !cancelOnSleep;
            },
    };
    const TestRun test = [this, freeAt](const Canceler&, const Options& o) {
      runs_.push_back(o);
      records::Result r{.Port = o.Port, .Proto = o.Proto, .Dir = o.Dir};
      // Strictly less, so freeAt 0 means free on the first run.
      r.busy = now_ - Deadline{} < freeAt;
      r.Reach = "error";
      r.Err = r.busy ? "measure: 节点正在服务另一组测试" : "";
      if (!r.busy) r.Reach = "ok";
      return r;
    };
    // Replaces any OnQueue a test may have set in opts.
    opts.OnQueue = [this](base::Duration waited) { waits_.push_back(waited); };
    return throughputWith(cancel_, std::move(opts), test, clock);
  }

  Deadline now_{};
  std::vector<Options> runs_;
  std::vector<base::Duration> waits_;
  Canceler cancel_{std::stop_token{}};
};

TEST_F(QueueFixture, WaitsUntilTheNodeIsFree) {
  const records::Result r = run(Options{.Host = "h", .Port = 443, .TLS = TLSConfig{}}, seconds(5));
  // The waits show a retry every 2 s. Runs take place at 0, 2, 4 and 6 s, and the one at 6 s is
  // past the 5 s limit: four runs, three waits.
  EXPECT_EQ(waits_, (std::vector<base::Duration>{seconds(0), seconds(2), seconds(4)}));
  EXPECT_EQ(r.Reach.Text(), "ok");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Wrap, "tls");
  ASSERT_EQ(runs_.size(), 4u);
  // Every retry is the same test group, with the defaults applied.
  for (const Options& o : runs_) {
    EXPECT_EQ(o.TestID, runs_.front().TestID);
    EXPECT_EQ(o.Proto, "tcp");
  }
}

TEST_F(QueueFixture, GivesUpAfterQueueWait) {
  const records::Result r =
      run(Options{.Host = "h", .Port = 443, .TLS = TLSConfig{}, .QueueWait = seconds(10)}, seconds(1000));
  EXPECT_EQ(r.Err, "节点忙，排队 10 秒仍未拿到测试位");
  EXPECT_TRUE(r.busy);
  EXPECT_EQ(r.Wrap, "");  // a result given up on is returned as it is
  // Waits are reported at 0, 2, 4, 6 and 8 s; at 10 s the limit is reached and no further wait
  // starts.
  EXPECT_EQ(waits_.size(), 5u);
}

TEST_F(QueueFixture, CancelWhileWaiting) {
  const records::Result r = run(Options{.Host = "h", .Port = 443}, seconds(1000), /*cancelOnSleep=*/true);
  EXPECT_EQ(r.Err, "已取消");
  EXPECT_EQ(r.Reach.Text(), "error");
  // The cancelled sleep ends the queueing, so no second run follows.
  EXPECT_EQ(runs_.size(), 1u);
}

TEST_F(QueueFixture, NotBusyRunsOnce) {
  const records::Result r = run(Options{.Host = "h", .Port = 80, .Proto = "udp"}, seconds(0));
  EXPECT_EQ(runs_.size(), 1u);
  EXPECT_TRUE(waits_.empty());
  EXPECT_EQ(r.Reach.Text(), "ok");
  // Not set by the test: 1200 is the default filled in for UDP.
  EXPECT_EQ(runs_.front().Payload, 1200);
}

}  // namespace
}  // namespace korvane::measure
