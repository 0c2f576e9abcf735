// The database pool: calls run on its threads and answer on the caller's
// loop; a call that waits too long for a thread is answered busy unrun; a
// check that may be skipped never waits for a busy or slow database.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "center/db_pool.h"

namespace korvane::center {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;

const base::Error& errTestBusy() {
  static const base::Error e("report: storage");
  return e;
}

using Answer = std::expected<int, base::Error>;

// Runs the coroutines on this thread until every one has ended.
template <class... C>
void runAll(asio::io_context& io, C... coroutines) {
  (asio::co_spawn(io, std::move(coroutines),
                  [](std::exception_ptr e) {
                    if (e) std::rethrow_exception(e);
                  }),
   ...);
  io.run();
}

TEST(DbPool, ACallRunsOnThePoolAndAnswersOnTheCallersLoop) {
  DbPool pool(2);
  asio::io_context io;
  std::thread::id worker, resumed;
  Answer got = 0;
  runAll(io, [&]() -> asio::awaitable<void> {
    auto work = [&worker]() -> Answer {
      worker = std::this_thread::get_id();
      return 42;
    };
    got = co_await pool.Run(std::move(work), errTestBusy());
    resumed = std::this_thread::get_id();
  });
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 42);
  EXPECT_NE(worker, std::this_thread::get_id()) << "the work ran off the loop";
  EXPECT_EQ(resumed, std::this_thread::get_id()) << "the caller resumed on its own loop";
  pool.Join();
}

// One thread, held by a call that hangs: the next call is answered busy
// once it has waited the queue's wait, while the first still holds the
// thread, and it is never run.
TEST(DbPool, ACallQueuedTooLongIsAnsweredBusyUnrun) {
  DbPool pool(1, milliseconds(20));
  asio::io_context io;
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<bool> ranLate{false};
  Answer first = 0, second = 0;
  runAll(
      io,
      [&]() -> asio::awaitable<void> {
        auto hang = [open]() -> Answer {
          open.wait();
          return 1;
        };
        first = co_await pool.Run(std::move(hang), errTestBusy());
      },
      [&]() -> asio::awaitable<void> {
        auto late = [&ranLate]() -> Answer {
          ranLate = true;
          return 2;
        };
        second = co_await pool.Run(std::move(late), errTestBusy());
        gate.set_value();  // only now does the first call end
      });
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 1);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(base::Is(second.error(), errTestBusy()));
  EXPECT_EQ(second.error().Message(), "report: every database thread stayed busy for 20ms");
  pool.Join();
  EXPECT_FALSE(ranLate) << "a call answered busy is not run";
}

// A call that started in time is waited for however long it takes.
TEST(DbPool, ACallThatStartedIsWaitedForPastTheQueuesWait) {
  DbPool pool(1, milliseconds(5));
  asio::io_context io;
  Answer got = 0;
  runAll(io, [&]() -> asio::awaitable<void> {
    auto slow = []() -> Answer {
      std::this_thread::sleep_for(milliseconds(60));  // the work itself is slow
      return 7;
    };
    got = co_await pool.Run(std::move(slow), errTestBusy());
  });
  EXPECT_EQ(got, 7);
  pool.Join();
}

TEST(DbPool, ACheckWaitsNeitherForABusyNorForASlowDatabase) {
  DbPool pool(1);
  asio::io_context io;
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> slowDone{0};
  std::atomic<bool> skippedRan{false};
  std::optional<int> quick, slow, skipped, afterwards;
  runAll(io, [&]() -> asio::awaitable<void> {
    auto one = [] { return 1; };
    quick = co_await pool.TryWithin(milliseconds(2000), std::move(one));
    // A check that outlasts its wait answers nothing, and holds the only thread.
    auto hang = [open, &slowDone] {
      open.wait();
      return ++slowDone;
    };
    slow = co_await pool.TryWithin(milliseconds(20), std::move(hang));
    auto never = [&skippedRan] {
      skippedRan = true;
      return 3;
    };
    skipped = co_await pool.TryWithin(milliseconds(2000), std::move(never));
    gate.set_value();
    // A call queued behind the slow check ends after it: the thread is free again.
    auto behind = []() -> Answer { return 0; };
    (void)co_await pool.Run(std::move(behind), errTestBusy());
    auto four = [] { return 4; };
    afterwards = co_await pool.TryWithin(milliseconds(2000), std::move(four));
  });
  EXPECT_EQ(quick, 1);
  EXPECT_EQ(slow, std::nullopt) << "late: not waited for";
  EXPECT_EQ(slowDone, 1) << "the late check still ran to its end";
  EXPECT_EQ(skipped, std::nullopt) << "no thread was free";
  EXPECT_FALSE(skippedRan);
  EXPECT_EQ(afterwards, 4);
  pool.Join();
}

}  // namespace
}  // namespace korvane::center
