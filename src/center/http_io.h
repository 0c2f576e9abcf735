#pragma once
// Reading a request body and writing an answer under the progress rule, so a
// peer that trickles a body or never reads its answer loses the connection
// instead of holding it and its buffers.

#include <cstdint>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "center/progress.h"

namespace korvane::center {

// Reads the rest of the message into `parser`; the error that ended it, if any
// (beast::error::timeout when the peer fell below the rule).
template <bool IsRequest, class Body>
boost::asio::awaitable<boost::system::error_code> ReadBody(
    boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
    boost::beast::http::parser<IsRequest, Body>& parser, ProgressRule rule) {
  constexpr auto use_nothrow = boost::asio::as_tuple(boost::asio::use_awaitable);
  ProgressDeadline progress(rule, ProgressDeadline::Clock::now());
  int64_t total = 0;
  while (!parser.is_done()) {
    stream.expires_at(progress.Deadline());
    auto [ec, n] = co_await boost::beast::http::async_read_some(stream, buffer, parser, use_nothrow);
    if (ec) co_return ec;
    total += static_cast<int64_t>(n);
    progress.Advance(total, ProgressDeadline::Clock::now());
  }
  stream.expires_never();
  co_return boost::system::error_code{};
}

// Writes `msg` (only its header when `headOnly`); false when the peer is gone
// or fell below the rule, and the connection must end.
template <bool IsRequest, class Body, class Fields>
boost::asio::awaitable<bool> WriteMessage(boost::beast::tcp_stream& stream,
                                          boost::beast::http::message<IsRequest, Body, Fields>& msg,
                                          bool headOnly, ProgressRule rule) {
  constexpr auto use_nothrow = boost::asio::as_tuple(boost::asio::use_awaitable);
  boost::beast::http::serializer<IsRequest, Body, Fields> sr(msg);
  sr.split(headOnly);
  ProgressDeadline progress(rule, ProgressDeadline::Clock::now());
  int64_t total = 0;
  while (headOnly ? !sr.is_header_done() : !sr.is_done()) {
    stream.expires_at(progress.Deadline());
    auto [ec, n] = co_await boost::beast::http::async_write_some(stream, sr, use_nothrow);
    if (ec) co_return false;
    total += static_cast<int64_t>(n);
    progress.Advance(total, ProgressDeadline::Clock::now());
  }
  stream.expires_never();
  co_return true;
}

}  // namespace korvane::center
