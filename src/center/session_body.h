#pragma once
// The connection side of a streaming route: the request body read from the
// socket in pieces and the answer written as chunks, every operation under
// the progress rule and the handler's own deadline.

#include <optional>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>

#include "center/body_stream.h"
#include "center/exchange.h"
#include "center/growing_body.h"
#include "center/progress.h"

namespace korvane::center {

class SessionBody final : public BodyStream {
 public:
  using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

  SessionBody(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer, Parser& parser,
              ProgressRule rule, bool head)
      : stream_(stream), buffer_(buffer), parser_(parser), rule_(rule), head_(head) {}

  void Deadline(Clock::time_point at) override { deadline_ = at; }
  boost::asio::awaitable<std::expected<size_t, base::Error>> ReadSome(std::span<char> into) override;
  boost::asio::awaitable<bool> WriteHeader(
      const boost::beast::http::response_header<boost::beast::http::fields>& header) override;
  boost::asio::awaitable<bool> WritePiece(boost::asio::const_buffer piece) override;
  boost::asio::awaitable<bool> Finish() override;
  bool Answered() const override { return answered_; }

  // The whole request body was read, so the connection can carry another request.
  bool BodyDone() const { return parser_.is_done(); }
  // The answer went out whole (final chunk written, or HEAD).
  bool Complete() const { return complete_; }

 private:
  using Response = boost::beast::http::response<boost::beast::http::buffer_body>;
  using Serializer = boost::beast::http::response_serializer<boost::beast::http::buffer_body>;

  // Arms the stream for the next operation: the earlier of the two deadlines.
  void arm(const ProgressDeadline& progress);
  boost::asio::awaitable<bool> writeBody(const void* data, size_t size, bool more);

  boost::beast::tcp_stream& stream_;
  boost::beast::flat_buffer& buffer_;
  Parser& parser_;
  ProgressRule rule_;
  bool head_;
  std::optional<Clock::time_point> deadline_;
  std::optional<ProgressDeadline> readProgress_, writeProgress_;
  int64_t readTotal_ = 0, writeTotal_ = 0;
  bool continued_ = false, answered_ = false, complete_ = false;
  Response res_;
  std::optional<Serializer> sr_;
};

struct SessionIO;

// Runs a streaming route's handler on a request whose header has been read;
// false ends the connection. An answer the handler did not stream itself is
// written whole; a body left unread is drained when the connection closes.
boost::asio::awaitable<bool> ServeStreamed(SessionIO& io,
                                           boost::beast::http::request_parser<GrowingStringBody>& parser,
                                           Exchange& ex, const Handler& handler, const Middleware& dispatch,
                                           bool stopping, ProgressRule rule);

}  // namespace korvane::center
