/*
 * Checks both outcomes of the coroutine wait: finishing at once when nothing is due, and staying
 * on a timer until cancelled. The schedule runs on a fake clock but the timer on real time, so the
 * tests call poll(), which runs ready handlers without sitting out a wait.
 */
#include "proto/pacer_async.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>

#include "fake_clock.h"

namespace korvane::proto {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct Outcome {
  bool done = false;
  std::exception_ptr error;
};

// Starts AsyncWait and runs only what is ready now; a pending timer stays pending.
Outcome pollWait(asio::io_context& ctx, Pacer& pacer, int64_t n) {
  Outcome out;
  // The handler refers to a local, so this helper suits waits that end within the one poll()
  // below. A longer wait needs an Outcome owned by the caller, as in the cancel test.
  asio::co_spawn(ctx, AsyncWait(pacer, n), [&out](std::exception_ptr e) {
    out.done = true;
    out.error = e;
  });
  ctx.poll();
  return out;
}

TEST(PacerAsyncTest, CompletesAtOnceWhenNothingIsDue) {
  struct Case {
    const char* name;
    uint32_t rateKbps;
    std::chrono::nanoseconds sinceCreation;
  };
  const Case cases[] = {{"unpaced", 0, 0ms}, {"behind schedule", 8000, 1s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    Pacer pacer(c.rateKbps, clock.Fn());
    clock.Advance(c.sinceCreation);
    asio::io_context ctx;
    const auto out = pollWait(ctx, pacer, 500'000);
    EXPECT_TRUE(out.done);
    EXPECT_FALSE(out.error);
  }
}

TEST(PacerAsyncTest, WaitsOnATimerWhenAheadAndEndsOnCancel) {
  FakeClock clock;
  Pacer pacer(8000, clock.Fn());
  asio::io_context ctx;
  asio::cancellation_signal cancel;
  Outcome out;
  asio::co_spawn(ctx, AsyncWait(pacer, 500'000),
                 asio::bind_cancellation_slot(cancel.slot(), [&out](std::exception_ptr e) {
                   out.done = true;
                   out.error = e;
                 }));
  ctx.poll();
  EXPECT_FALSE(out.done);  // 500 ms are due and no real time has passed
  // The bytes count as soon as the wait starts, not when it ends.
  EXPECT_EQ(pacer.Accounted(), 500'000);

  // The completion handler runs in the next poll(). No restart() is needed before it, since the
  // pending timer kept the context from stopping.
  cancel.emit(asio::cancellation_type::terminal);
  ctx.poll();
  ASSERT_TRUE(out.done);
  ASSERT_TRUE(out.error);
  try {
    std::rethrow_exception(out.error);
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
}

}  // namespace
}  // namespace korvane::proto
