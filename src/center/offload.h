#pragma once
// Runs blocking work (fsync) on the disk pool and resumes the calling
// coroutine on its own executor, so request threads never wait on the disk.

#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvane::center {

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> Offload(boost::asio::thread_pool* pool, F work) {
  using R = std::invoke_result_t<F&>;
  if (!pool) co_return work();
  auto task = [w = std::move(work)]() mutable -> boost::asio::awaitable<R> { co_return w(); };
  co_return co_await boost::asio::co_spawn(*pool, std::move(task), boost::asio::use_awaitable);
}

}  // namespace korvane::center
