#pragma once
// The metrics listener: GET /metrics on an address of its own, never on a
// public port. It is as careful as the public listeners and no more: a
// deadline on every read and write, a cap on connections, requests without
// a body only, 404 for any other path.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace boost::asio {
class io_context;
}

namespace korvane::scrape {

struct Limits {
  std::chrono::milliseconds header{std::chrono::seconds(10)};  // a request's head, once it has begun
  std::chrono::milliseconds idle{std::chrono::seconds(30)};    // the next request on a kept-alive connection
  std::chrono::milliseconds write{std::chrono::seconds(10)};   // one answer
  size_t maxConns = 16;  // beyond this, new connections are closed at once
};

class Listener {
 public:
  // The exposition text, made afresh for each scrape.
  using Render = std::function<std::string()>;

  // Everything runs on one strand of `io`, `render` included.
  Listener(boost::asio::io_context& io, Render render, Limits limits = {});
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds "host:port" (port 0 picks a free one).
  std::expected<void, base::Error> Listen(const std::string& addr);
  uint16_t Port() const;
  void Start();
  // Stops accepting and closes every connection; safe from any thread.
  void Close();

 private:
  struct impl;
  std::shared_ptr<impl> impl_;
};

}  // namespace korvane::scrape
