#pragma once
// A body streamed in pieces instead of held whole: routes marked as streaming
// get their request body unread and write their own answer through this, so
// a 400 MB transfer costs a fixed buffer, not its size.

#include <chrono>
#include <cstddef>
#include <expected>
#include <span>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>

#include "base/error.h"

namespace korvane::center {

class BodyStream {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~BodyStream() = default;

  // Every later read or write also ends at `at`, besides the progress rule.
  virtual void Deadline(Clock::time_point at) = 0;
  // Up to `into.size()` bytes of the request body; 0 once it has all arrived.
  virtual boost::asio::awaitable<std::expected<size_t, base::Error>> ReadSome(std::span<char> into) = 0;
  // Sends the answer's header (chunked, no length); only the header for HEAD.
  virtual boost::asio::awaitable<bool> WriteHeader(
      const boost::beast::http::response_header<boost::beast::http::fields>& header) = 0;
  // Sends one piece at once; false when the peer is gone or too slow.
  virtual boost::asio::awaitable<bool> WritePiece(boost::asio::const_buffer piece) = 0;
  // Ends the body; the connection may then carry the next request.
  virtual boost::asio::awaitable<bool> Finish() = 0;
  // The handler has sent its answer itself.
  virtual bool Answered() const = 0;
};

}  // namespace korvane::center
