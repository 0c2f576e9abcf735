#pragma once
// The center's HTTP/1.1 server: one coroutine per connection, on an event
// loop of its own per core (or on a strand), keep-alive with a header deadline
// and an idle deadline, bodies and answers under the progress rule, a cap on
// connections, and a graceful stop that closes idle connections and lets
// requests finish.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/error.h"
#include "center/progress.h"
#include "center/refusal.h"
#include "center/router.h"

namespace korvane::metrics {
class Counter;
}

namespace korvane::center {

struct SessionIO;

inline constexpr size_t kDefaultMaxConns = 4096;

struct HttpLimits {
  std::chrono::seconds header{10};  // reading one request's header
  std::chrono::seconds idle{60};    // waiting for the next request on a kept-alive connection
  ProgressRule progress{};          // request bodies and answers
  size_t maxConns = kDefaultMaxConns;
  metrics::Counter* refused = nullptr;  // counts connections refused at the cap, when given
};

class HttpServer {
 public:
  // `dispatch` answers every request whose route was found (it runs the
  // router's handler, possibly wrapped, e.g. in the request logger).
  // With `loops` > 0 connections are handed round in turn to that many event
  // loops of the server's own, one thread each, so requests on different
  // connections never contend for one queue; with 0 they run on `io`, each on
  // a strand. The acceptor always runs on `io`.
  HttpServer(boost::asio::io_context& io, const Router& router, Middleware dispatch, HttpLimits limits = {},
             unsigned loops = 0);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds "host:port" (":8080" for every address); port 0 picks a free one.
  std::expected<void, base::Error> Listen(const std::string& addr);
  uint16_t Port() const;
  // Starts the connection loops and the accept loop (on a strand of `io`);
  // they run until Shutdown and Join.
  void Start();
  // Stops accepting, closes idle connections, lets requests in flight finish.
  void Shutdown();
  // Ends the connection loops (after Shutdown and the wait for connections).
  // Connections still open stay suspended until the server is destroyed;
  // anything that may still answer them (a disk pool) must end before that.
  void Join();
  // Live connections (for the shutdown wait).
  size_t Connections() const;

 private:
  struct Conn;
  struct Loop;
  // Moves an accepted connection to the next loop in turn (without loops it
  // stays on the strand it was accepted on).
  boost::asio::ip::tcp::socket toLoop(boost::asio::ip::tcp::socket socket);
  boost::asio::awaitable<void> serve();
  boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket socket, std::shared_ptr<Conn> conn);
  boost::asio::awaitable<bool> serveOne(SessionIO& io, Conn& conn);
  // Takes a new connection as a session, or refuses it when full.
  void admit(boost::asio::ip::tcp::socket socket);
  void refuse(boost::asio::ip::tcp::socket socket);
  void forget(uint64_t id);

  boost::asio::io_context& io_;
  const Router& router_;
  Middleware dispatch_;
  HttpLimits limits_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::unordered_map<uint64_t, std::shared_ptr<Conn>> conns_;
  uint64_t nextID_ = 0;
  std::atomic<size_t> refusing_{0};  // refusals being written
  RefusalLog refusals_;              // touched on the acceptor's strand only
  std::vector<std::unique_ptr<Loop>> loops_;
  size_t nextLoop_ = 0;  // touched on the acceptor's strand only
};

}  // namespace korvane::center
