/*
 * Lets a handler pull the request body and push its answer while the connection stays under time
 * limits. ServeStreamed hands the already read header to a new parser, runs the handler through
 * the middleware and then decides whether the connection can be reused. The handler must call
 * WriteHeader before WritePiece and Finish. Each socket operation of SessionBody arms the stream's
 * expiry first and clears it afterwards.
 */
#include "center/session_body.h"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "center/http_io.h"
#include "center/http_session.h"
#include "center/use_nothrow.h"

namespace korvane::center {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {
}

void SessionBody::arm(const ProgressDeadline& progress) {
  auto at = progress.Deadline();
  if (deadline_) at = std::min(at, *deadline_);
  stream_.expires_at(at);
}

asio::awaitable<std::expected<size_t, base::Error>> SessionBody::ReadSome(std::span<char> into) {
  // Zero means the body has ended, or that there was no room to read into.
  if (parser_.is_done() || into.empty()) co_return 0;
  if (!continued_) {
    continued_ = true;
    // The go-ahead is sent on the first read, so a handler that refuses the request unread never
    // invites the body.
    if (beast::iequals(parser_.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> cont{http::status::continue_, 11};
      if (!co_await WriteMessage(stream_, cont, false, rule_))
        co_return std::unexpected(base::Error("http: writing 100-continue failed"));
    }
    readProgress_.emplace(rule_, Clock::now());
  }
  auto& body = parser_.get().body();
  // The parser writes straight into the caller's memory and lowers body.size to the room left.
  body.data = into.data();
  body.size = into.size();
  // One read may bring only chunk framing and no body bytes, so it repeats until some arrive or
  // the body ends.
  while (!parser_.is_done() && body.size == into.size()) {
    arm(*readProgress_);
    auto [ec, n] = co_await http::async_read_some(stream_, buffer_, parser_, use_nothrow);
    if (ec == http::error::need_buffer) break;  // `into` is full
    if (ec) {
      stream_.expires_never();
      co_return std::unexpected(base::Error("http: reading the body: " + ec.message()));
    }
  }
  stream_.expires_never();
  // With 4096 bytes offered and 4000 still free, 96 were read.
  const size_t got = into.size() - body.size;
  readTotal_ += static_cast<int64_t>(got);
  readProgress_->Advance(readTotal_, Clock::now());
  co_return got;
}

asio::awaitable<bool> SessionBody::WriteHeader(const http::response_header<http::fields>& header) {
  answered_ = true;
  res_.base() = header;
  res_.chunked(!head_);
  res_.body().data = nullptr;
  res_.body().more = !head_;
  // The serializer refers to res_ rather than copying it, so writeBody feeds it by changing
  // res_.body().
  sr_.emplace(res_);
  writeProgress_.emplace(rule_, Clock::now());
  arm(*writeProgress_);
  auto [ec, n] = co_await http::async_write_header(stream_, *sr_, use_nothrow);
  stream_.expires_never();
  if (ec) co_return false;
  complete_ = head_;
  co_return true;
}

asio::awaitable<bool> SessionBody::writeBody(const void* data, size_t size, bool more) {
  // For HEAD the pieces are dropped and reported as written. Without a header the write fails.
  if (!sr_ || head_) co_return sr_.has_value();
  res_.body().data = const_cast<void*>(data);
  res_.body().size = size;
  res_.body().more = more;
  arm(*writeProgress_);
  auto [ec, n] = co_await http::async_write(stream_, *sr_, use_nothrow);
  stream_.expires_never();
  // need_buffer means this piece is out and the serializer waits for the next one.
  if (ec && ec != http::error::need_buffer) co_return false;
  writeTotal_ += static_cast<int64_t>(size);
  writeProgress_->Advance(writeTotal_, Clock::now());
  co_return true;
}

asio::awaitable<bool> SessionBody::WritePiece(asio::const_buffer piece) {
  co_return co_await writeBody(piece.data(), piece.size(), true);
}

asio::awaitable<bool> SessionBody::Finish() {
  // No data and `more` false produce the closing chunk.
  const bool ok = co_await writeBody(nullptr, 0, false);
  complete_ = ok;
  co_return ok;
}

asio::awaitable<bool> ServeStreamed(SessionIO& io, http::request_parser<GrowingStringBody>& parser,
                                    Exchange& ex, const Handler& handler, const Middleware& dispatch,
                                    bool stopping, ProgressRule rule) {
  SessionBody::Parser bodyParser(std::move(parser));
  bodyParser.body_limit(boost::none);  // the handler decides how much it takes
  const bool head = bodyParser.get().method() == http::verb::head;
  SessionBody body(io.stream, io.buffer, bodyParser, rule, head);
  ex.req = http::request<http::string_body>(bodyParser.get().base());
  ex.res.version(ex.req.version());
  ex.res.keep_alive(ex.req.keep_alive() && !stopping);
  ex.body = &body;
  co_await dispatch(ex, handler);
  // `body` is a local, so the exchange must not keep its address.
  ex.body = nullptr;

  const bool bodyDone = body.BodyDone();
  if (!bodyDone) io.drain = true;  // the rest is still on the wire
  // A cut answer or an unread request body would garble the next exchange, so either ends the
  // connection.
  if (body.Answered()) co_return body.Complete() && bodyDone&& ex.res.keep_alive();
  const bool keep = ex.res.keep_alive() && bodyDone;
  ex.res.keep_alive(keep);
  if (!ex.res.has_content_length() && !ex.res.chunked()) ex.res.prepare_payload();
  // The answer is written even when `keep` is false; `keep` only settles the result.
  co_return co_await WriteMessage(io.stream, ex.res, head, rule) && keep;
}

}  // namespace korvane::center
