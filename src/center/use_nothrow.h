#pragma once
// Completion token for coroutines that read errors as values: co_await gives
// a tuple (error_code, results...) instead of throwing.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvane::center {

inline constexpr auto use_nothrow = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace korvane::center
