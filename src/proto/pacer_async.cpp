#include "proto/pacer_async.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvane::proto {

namespace asio = boost::asio;

asio::awaitable<void> AsyncWait(Pacer& pacer, int64_t n) {
  const auto wait = pacer.Due(n);
  // On or behind schedule: no timer, so a catching-up sender never yields here.
  if (wait <= std::chrono::nanoseconds::zero()) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace korvane::proto
