/*
 * Runs the center's periodic clean-ups as endless coroutines on the io_context, one for each Start
 * call. A round waits on a timer, hands the work to the thread pool and awaits it, so two rounds
 * of one sweep never overlap. The swept object is held by reference and must outlive the sweep.
 */
#include "sweeps.h"

#include <chrono>
#include <functional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "account/accounts.h"
#include "base/log.h"
#include "center/offload.h"
#include "mailer/limiter.h"

namespace korvane::center {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> every(std::chrono::steady_clock::duration period, asio::thread_pool* pool,
                            std::function<void()> work) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // The period is counted from the end of the last round: a 10-minute sweep that takes 1 minute
    // starts every 11.
    timer.expires_after(period);
    co_await timer.async_wait(asio::use_awaitable);
    auto once = [&work] {
      work();
      return true;
    };
    co_await Offload(pool, std::move(once));
  }
}

void spawn(asio::io_context& io, asio::thread_pool& pool, std::chrono::steady_clock::duration period,
           std::function<void()> work) {
  asio::co_spawn(io, every(period, &pool, std::move(work)), [](std::exception_ptr e) {
    if (e) base::Log("korvanectl: a sweep ended");
  });
}

}  // namespace

void StartAccountSweep(asio::io_context& io, asio::thread_pool& work, account::Accounts& acct) {
  spawn(io, work, std::chrono::minutes(10), [&acct] {
    // A returned error is only logged; the next round tries again.
    if (auto r = acct.Sweep(); !r) base::Logf("账户清理: %s", r.error().Message().c_str());
  });
}

void StartLimiterSweep(asio::io_context& io, asio::thread_pool& work, mailer::Limiter& rl) {
  spawn(io, work, std::chrono::hours(1), [&rl] { rl.Sweep(std::chrono::hours(24)); });
}

}  // namespace korvane::center
