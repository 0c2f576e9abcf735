#pragma once
// Awaits work that reports back through a callback on another thread (the
// report store's disk thread): the coroutine holds no thread while it waits
// and resumes on its own executor with the value.

#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvane::center {

// `start` receives the callback that hands the value over; it must call it once.
template <class T>
boost::asio::awaitable<T> AwaitCallback(std::function<void(std::function<void(T)>)> start) {
  auto init = [start = std::move(start)](auto handler) mutable {
    using H = decltype(handler);
    auto h = std::make_shared<H>(std::move(handler));
    start([h](T value) {
      auto ex = boost::asio::get_associated_executor(*h);
      boost::asio::post(ex, [h, value = std::move(value)]() mutable { std::move(*h)(std::move(value)); });
    });
  };
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(T)>(
      std::move(init), boost::asio::use_awaitable);
}

}  // namespace korvane::center
