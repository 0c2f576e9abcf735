#include "center/http_server.h"

#include "center/http_session.h"

#include <unistd.h>

#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "base/format.h"
#include "base/listen_tcp.h"
#include "base/log.h"
#include "center/respond.h"
#include "center/use_nothrow.h"

namespace korvane::center {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kMaxRefusing = 64;

// Closing with unread bytes resets the connection, and the client, still
// sending, never sees the answer: read what it sends (bounded) first.
asio::awaitable<void> drainRest(beast::tcp_stream& stream) {
  constexpr size_t kDrainLimit = 64 << 20;
  std::vector<char> sink(64 * 1024);
  size_t total = 0;
  // Set once, before the loop, so five seconds bound the whole drain; a peer that trickles bytes
  // cannot extend it read by read.
  stream.expires_after(std::chrono::seconds(5));
  while (total < kDrainLimit) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), use_nothrow);
    if (ec) break;
    total += n;
  }
}

}  // namespace

HttpServer::HttpServer(asio::io_context& io, const Router& router, Middleware dispatch, HttpLimits limits,
                       unsigned loops)
    : io_(io),
      router_(router),
      dispatch_(std::move(dispatch)),
      limits_(limits),
      acceptor_(asio::make_strand(io)) {
  // The loops exist from here on, but no thread runs them until Start. With none, toLoop() hands
  // sockets back unchanged.
  for (unsigned i = 0; i < loops; ++i) loops_.push_back(std::make_unique<Loop>());
}

HttpServer::~HttpServer() {
  // The threads must have ended before their io_contexts are destroyed below. A repeated Join does
  // no harm, as a joined thread is no longer joinable.
  Join();
  // Connections left suspended end here, while the server they refer to is whole.
  loops_.clear();
}

std::expected<void, base::Error> HttpServer::Listen(const std::string& addr) {
  return base::ListenTCP(acceptor_, addr);
}

// Gives the port actually bound, also after asking for port 0; it is 0 when the acceptor has no
// local endpoint.
uint16_t HttpServer::Port() const {
  boost::system::error_code ec;
  return acceptor_.local_endpoint(ec).port();
}

void HttpServer::Start() {
  // Each loop's work guard keeps run() from returning while the loop has no connection yet.
  for (auto& loop : loops_) loop->thread = std::jthread([&io = loop->io] { io.run(); });
  asio::co_spawn(acceptor_.get_executor(), serve(), [](std::exception_ptr e) {
    if (e) base::Log("http: accept loop ended");
  });
}

void HttpServer::Join() {
  for (auto& loop : loops_) {
    loop->work.reset();
    // stop() makes run() return without waiting for suspended coroutines; their frames stay in the
    // io_context until the destructor clears loops_.
    loop->io.stop();
    if (loop->thread.joinable()) loop->thread.join();
  }
}

// The socket is accepted on io and only then handed to a loop: an accept
// still pending on io when the server goes must not hold a loop's socket.
tcp::socket HttpServer::toLoop(tcp::socket socket) {
  if (loops_.empty()) return socket;
  boost::system::error_code ec;
  // Read before the release, because assign() needs the protocol and a released socket can no
  // longer tell it.
  const auto protocol = socket.local_endpoint(ec).protocol();
  if (ec) return socket;  // the peer is already gone: the session ends at once
  // From here until assign() succeeds the descriptor belongs to this function, which is why the
  // failure path closes it by hand.
  const auto fd = socket.release(ec);
  if (ec) return socket;
  // Takes the loops in turn: with three, connections go to 0, 1, 2, 0 and so on.
  tcp::socket homed(loops_[nextLoop_++ % loops_.size()]->io);
  if (homed.assign(protocol, fd, ec); ec) {
    ::close(fd);
    return socket;
  }
  return homed;
}

asio::awaitable<void> HttpServer::serve() {
  asio::steady_timer backoff(io_);
  while (!stopping_) {
    // Each accepted socket gets a strand of its own, which remains its executor when there are no
    // loops.
    auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(io_), use_nothrow);
    if (ec) {
      // Shutdown closes the acceptor, which aborts the pending accept and ends this loop instead
      // of starting a retry.
      if (stopping_ || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;
      // Out of descriptors or a peer that gave up: wait a little and go on.
      backoff.expires_after(std::chrono::milliseconds(50));
      co_await backoff.async_wait(use_nothrow);
      continue;
    }
    admit(toLoop(std::move(socket)));
  }
}

void HttpServer::admit(tcp::socket socket) {
  auto conn = std::make_shared<Conn>();
  conn->exec = socket.get_executor();
  {
    std::lock_guard lock(mu_);
    // Check and insert happen under one lock, and a refused connection never enters conns_. With a
    // limit of 4096, the 4097th is refused.
    if (conns_.size() >= limits_.maxConns) conn = nullptr;
    if (conn) {
      conn->id = nextID_++;
      conns_[conn->id] = conn;
    }
  }
  if (!conn) return refuse(std::move(socket));
  const uint64_t id = conn->id;
  // Fetched ahead of the call, since the argument order is unspecified and the socket might
  // already be moved from.
  auto ex = socket.get_executor();
  asio::co_spawn(ex, session(std::move(socket), std::move(conn)), [this, id](std::exception_ptr e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& err) {
        base::Logf("http: connection: %s", err.what());
      }
    }
    // Runs whether the session returned or threw; otherwise the entry would count against maxConns
    // for good and hold up the shutdown wait.
    forget(id);
  });
}

// Runs on the acceptor's strand, like the log it keeps.
void HttpServer::refuse(tcp::socket socket) {
  if (limits_.refused) limits_.refused->Add();
  if (auto n = refusals_.Refused(RefusalLog::Clock::now()))
    base::Logf("http: connection limit %zu reached, refused %llu connection(s)", limits_.maxConns,
               static_cast<unsigned long long>(*n));
  // Refusals are bounded too: past that the connection is just closed.
  if (refusing_.fetch_add(1) >= kMaxRefusing) {
    --refusing_;
    return;  // the socket closes here
  }
  auto ex = socket.get_executor();
  asio::co_spawn(ex, Refuse(std::move(socket)), [this](std::exception_ptr e) {
    if (e) base::Log("http: a refusal ended early");
    --refusing_;
  });
}

void HttpServer::forget(uint64_t id) {
  std::lock_guard lock(mu_);
  conns_.erase(id);
}

size_t HttpServer::Connections() const {
  std::lock_guard lock(mu_);
  return conns_.size();
}

void HttpServer::Shutdown() {
  // Must come before the posts: serveOne() marks the connection idle and then checks this flag, so
  // it either sees the flag or is closed by the post.
  stopping_ = true;
  asio::post(acceptor_.get_executor(), [this] {
    boost::system::error_code ec;
    acceptor_.close(ec);
  });
  std::lock_guard lock(mu_);
  for (auto& [id, conn] : conns_) {
    // Only the connection's strand may touch its socket.
    asio::post(conn->exec, [conn] {
      // The stream is null before the session starts and after its loop ends, so a late post does
      // nothing. Busy connections are left to finish their answer.
      if (conn->stream && conn->idle) conn->stream->socket().close();
    });
  }
}

asio::awaitable<void> HttpServer::session(tcp::socket socket, std::shared_ptr<Conn> conn) {
  SessionIO io{beast::tcp_stream(std::move(socket)), {}, true};
  conn->stream = &io.stream;
  for (;;) {
    // Reset each round, so an exception leaves it false and ends the connection.
    bool more = false;
    try {
      more = co_await serveOne(io, *conn);
    } catch (const std::exception& e) {
      base::Logf("http: %s", e.what());
    }
    if (!more) break;
  }
  // Conn can outlive this coroutine in a handler posted by Shutdown, so the pointer to the local
  // stream must be cleared.
  conn->stream = nullptr;
  boost::system::error_code ec;
  // Only the sending side closes first, so the peer sees the answer end while its remaining bytes
  // can still be read.
  io.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (io.drain) co_await drainRest(io.stream);
  io.stream.socket().close(ec);
}

}  // namespace korvane::center
