#pragma once
// The database calls of request handlers run here, on threads of their own,
// while the connection loop that asked goes on with its other connections:
// a slow or gone database holds up the requests that need it, never the
// cached pages and files served beside them. One thread per connection the
// database pool keeps for them, so a call that has a thread has a connection.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/error.h"
#include "center/use_nothrow.h"

namespace korvane::center {

// As long as a caller waits for a database connection in the store's own pool.
inline constexpr auto kDbQueueWait = std::chrono::milliseconds(2000);

class DbPool {
 public:
  using Clock = std::chrono::steady_clock;

  // A call that found no thread within `queueWait` is answered busy and
  // never run: the database is not keeping up, and its caller waited enough.
  explicit DbPool(size_t threads, std::chrono::milliseconds queueWait = kDbQueueWait);
  DbPool(const DbPool&) = delete;
  DbPool& operator=(const DbPool&) = delete;

  // Runs `work` (which returns std::expected<T, base::Error>) here and resumes
  // the caller on its own executor with its value; a call not started in time
  // answers an error that Is `busy` (a sentinel that lives for the program).
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> Run(F work, const base::Error& busy);

  // Runs `work` only if a thread is free now, and waits for it at most
  // `wait`: nothing when no thread was free or the answer came late (the call
  // still ends here, its value dropped). For checks a slow database may skip.
  template <class F>
  boost::asio::awaitable<std::optional<std::invoke_result_t<F&>>> TryWithin(std::chrono::milliseconds wait,
                                                                            F work);

  // Waits for the calls in hand (before the loops they answer go).
  void Join() { pool_.join(); }

 private:
  enum phase { queued, started, abandoned };
  // One call between the caller's loop, which alone touches the timer and
  // the value, and the pool thread that takes it.
  template <class R>
  struct pending {
    explicit pending(const boost::asio::any_io_executor& ex) : timer(ex) {}
    boost::asio::steady_timer timer;
    std::atomic<int> phase{queued};
    std::optional<R> value;
    std::exception_ptr thrown;
    bool done = false;
  };
  // Ends a call's claim on a thread, however the call ends.
  struct callEnd {
    std::atomic<size_t>& calls;
    ~callEnd() { calls.fetch_sub(1, std::memory_order_relaxed); }
  };

  // Queues `work`; its outcome goes to `p` through the caller's executor.
  template <class R, class F>
  void post(const std::shared_ptr<pending<R>>& p, boost::asio::any_io_executor caller, F work);
  // Waits until the call is done or, when it is still queued at `until`, gives it up (false).
  template <class R>
  static boost::asio::awaitable<bool> await(pending<R>& p, Clock::time_point until, bool waitOnceStarted);
  // "<package>: every database thread stayed busy for 2s", recognised as `busy`.
  base::Error tooBusy(const base::Error& busy) const;
  // Logs a check that threw (a store call reports its failures as values).
  static void threw(const std::exception_ptr& e);

  boost::asio::thread_pool pool_;
  const size_t threads_;
  const std::chrono::milliseconds queueWait_;
  std::atomic<size_t> calls_{0};  // queued or running
};

template <class R, class F>
void DbPool::post(const std::shared_ptr<pending<R>>& p, boost::asio::any_io_executor caller, F work) {
  boost::asio::post(pool_, [this, p, caller = std::move(caller), w = std::move(work)]() mutable {
    std::optional<R> value;
    std::exception_ptr thrown;
    {
      const callEnd end{calls_};
      int expected = queued;
      if (!p->phase.compare_exchange_strong(expected, started)) return;  // the caller gave up on it
      try {
        value.emplace(w());
      } catch (...) {
        thrown = std::current_exception();
      }
    }
    boost::asio::post(caller, [p = std::move(p), value = std::move(value), thrown]() mutable {
      p->value = std::move(value);
      p->thrown = thrown;
      p->done = true;
      p->timer.cancel();
    });
  });
}

template <class R>
boost::asio::awaitable<bool> DbPool::await(pending<R>& p, Clock::time_point until, bool waitOnceStarted) {
  p.timer.expires_at(until);
  for (;;) {
    co_await p.timer.async_wait(use_nothrow);
    if (p.done) co_return true;
    int expected = queued;
    if (p.phase.compare_exchange_strong(expected, abandoned) || !waitOnceStarted) co_return false;
    p.timer.expires_at(Clock::time_point::max());  // started: its answer cancels the wait
  }
}

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> DbPool::Run(F work, const base::Error& busy) {
  using R = std::invoke_result_t<F&>;
  calls_.fetch_add(1, std::memory_order_relaxed);
  const auto caller = co_await boost::asio::this_coro::executor;
  auto p = std::make_shared<pending<R>>(caller);
  post(p, caller, std::move(work));
  if (!co_await await(*p, Clock::now() + queueWait_, true)) co_return std::unexpected(tooBusy(busy));
  if (p->thrown) std::rethrow_exception(p->thrown);
  co_return std::move(*p->value);
}

template <class F>
boost::asio::awaitable<std::optional<std::invoke_result_t<F&>>> DbPool::TryWithin(std::chrono::milliseconds wait,
                                                                                   F work) {
  using R = std::invoke_result_t<F&>;
  // A thread is claimed only while fewer calls are in hand than there are threads.
  size_t inHand = calls_.load(std::memory_order_relaxed);
  do {
    if (inHand >= threads_) co_return std::nullopt;
  } while (!calls_.compare_exchange_weak(inHand, inHand + 1, std::memory_order_relaxed));
  const auto caller = co_await boost::asio::this_coro::executor;
  auto p = std::make_shared<pending<R>>(caller);
  post(p, caller, std::move(work));
  if (!co_await await(*p, Clock::now() + wait, false)) co_return std::nullopt;
  if (p->thrown) {
    threw(p->thrown);
    co_return std::nullopt;
  }
  co_return std::move(p->value);
}

}  // namespace korvane::center
