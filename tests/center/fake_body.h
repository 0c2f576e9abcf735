#pragma once
// A streamed body without a socket: the request body comes from a string,
// the answer's pieces are collected, and every write moves the test's clock.

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "center/body_stream.h"
#include "center/exchange.h"

namespace korvane::center::testing {

class FakeBody final : public BodyStream {
 public:
  FakeBody(Clock::time_point& clock, std::chrono::milliseconds perWrite)
      : clock_(clock), perWrite_(perWrite) {}

  std::string input;  // the request body
  size_t readOffset = 0;
  bool keep = false;    // keep the answer's bytes, not just their count
  std::string written;  // the answer's body, when kept
  size_t writtenBytes = 0;
  std::optional<http::response_header<http::fields>> header;
  std::optional<Clock::time_point> deadline;
  bool finished = false;
  int pieces = 0;

  void Deadline(Clock::time_point at) override { deadline = at; }
  boost::asio::awaitable<std::expected<size_t, base::Error>> ReadSome(std::span<char> into) override {
    const size_t n = std::min(into.size(), input.size() - readOffset);
    std::memcpy(into.data(), input.data() + readOffset, n);
    readOffset += n;
    co_return n;
  }
  boost::asio::awaitable<bool> WriteHeader(const http::response_header<http::fields>& h) override {
    header = h;
    co_return true;
  }
  boost::asio::awaitable<bool> WritePiece(boost::asio::const_buffer piece) override {
    if (keep) written.append(static_cast<const char*>(piece.data()), piece.size());
    writtenBytes += piece.size();
    ++pieces;
    clock_ += perWrite_;
    co_return true;
  }
  boost::asio::awaitable<bool> Finish() override {
    finished = true;
    co_return true;
  }
  bool Answered() const override { return header.has_value(); }

 private:
  Clock::time_point& clock_;
  std::chrono::milliseconds perWrite_;
};

}  // namespace korvane::center::testing
