// The HTTP server's connection loops: connections spread over loops of their
// own, a loop keeps its connection, and a stop lets a request in flight finish
// and closes idle connections, leaving nothing behind when the server goes.

#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "center/http_server.h"
#include "center/respond.h"
#include "support/sockets.h"

namespace korvane::center {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testsupport::Fd;

struct Answer {
  std::string head;
  std::string body;
};

// One answer of a kept-alive connection: the head, then Content-Length bytes.
std::optional<Answer> readAnswer(int fd) {
  std::string in;
  char c;
  while (!in.ends_with("\r\n\r\n")) {
    if (::recv(fd, &c, 1, 0) != 1) return std::nullopt;
    in += c;
  }
  const size_t at = in.find("Content-Length: ");
  if (at == std::string::npos) return std::nullopt;
  const size_t length = std::stoul(in.substr(at + 16));
  auto body = testsupport::RecvExact(fd, length);
  if (!body) return std::nullopt;
  return Answer{in, std::string(body->begin(), body->end())};
}

// Whether the server has read everything a client sent on `fd`: the server
// side of the connection (as /proc/net/tcp lists it) holds no unread bytes.
bool ServerReadAll(int fd, uint16_t serverPort) {
  sockaddr_in self{};
  socklen_t len = sizeof self;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0) return false;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    unsigned localPort = 0, remotePort = 0, txQueue = 0, rxQueue = 0;
    if (std::sscanf(line.c_str(), " %*d: %*x:%x %*x:%x %*x %x:%x", &localPort, &remotePort, &txQueue,
                    &rxQueue) != 4)
      continue;
    if (localPort == serverPort && remotePort == ntohs(self.sin_port)) return rxQueue == 0;
  }
  return false;
}

std::string threadName() {
  std::ostringstream out;
  out << std::this_thread::get_id();
  return out.str();
}

asio::awaitable<void> passThrough(Exchange& ex, const Handler& h) { co_await h(ex); }

// A server on 127.0.0.1 with two loops, its acceptor's io run by one thread.
class LoopServer {
 public:
  explicit LoopServer(const Router& router, unsigned loops = 2) : srv_(io_, router, passThrough, {}, loops) {
    EXPECT_TRUE(srv_.Listen("127.0.0.1:0"));
    srv_.Start();
    acceptorThread_ = std::jthread([this] {
      ioThread_ = threadName();
      io_.run();
    });
  }
  ~LoopServer() { Stop(); }

  int Port() const { return srv_.Port(); }
  HttpServer& Server() { return srv_; }
  std::string AcceptorThread() const { return ioThread_; }
  // What korvanectl does on a signal, less the wait: stop accepting, end the loops.
  void Stop() {
    io_.stop();
    if (acceptorThread_.joinable()) acceptorThread_.join();
    srv_.Join();
  }

 private:
  asio::io_context io_;
  HttpServer srv_;
  std::string ioThread_;
  std::jthread acceptorThread_;
};

Fd connect(int port) {
  Fd fd = testsupport::TcpConnect("127.0.0.1", port);
  EXPECT_TRUE(fd);
  return fd;
}

TEST(HttpServerLoops, ConnectionsAreSpreadOverTheLoopsAndEachStaysOnItsOwn) {
  Router router;
  router.Handle("GET /who", [](Exchange& ex) -> asio::awaitable<void> {
    writeText(ex, 200, threadName());
    co_return;
  });
  LoopServer server(router);
  std::vector<Fd> conns;
  for (int i = 0; i < 4; ++i) conns.push_back(connect(server.Port()));
  std::map<int, std::set<std::string>> threadsOf;  // connection -> threads that answered it
  std::set<std::string> all;
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < conns.size(); ++i) {
      ASSERT_TRUE(testsupport::SendText(conns[i].get(), "GET /who HTTP/1.1\r\nHost: x\r\n\r\n"));
      const auto answer = readAnswer(conns[i].get());
      ASSERT_TRUE(answer) << "connection " << i << " round " << round;
      EXPECT_TRUE(answer->head.starts_with("HTTP/1.1 200")) << answer->head;
      threadsOf[static_cast<int>(i)].insert(answer->body);
      all.insert(answer->body);
    }
  }
  for (const auto& [conn, threads] : threadsOf) EXPECT_EQ(threads.size(), 1u) << "connection " << conn;
  EXPECT_EQ(all.size(), 2u);
  EXPECT_FALSE(all.contains(server.AcceptorThread() + "\n"));
}

TEST(HttpServerLoops, ShutdownLetsARequestFinishAndClosesIdleConnections) {
  Router router;
  static std::atomic<bool> inHandler;
  inHandler = false;
  router.Handle("GET /slow", [](Exchange& ex) -> asio::awaitable<void> {
    inHandler = true;
    asio::steady_timer wait(co_await asio::this_coro::executor, 300ms);
    co_await wait.async_wait(asio::use_awaitable);
    writeText(ex, 200, "done");
  });
  LoopServer server(router);
  Fd idle = connect(server.Port());
  Fd busy = connect(server.Port());
  // A connection whose header never ends stays suspended in its loop until
  // the server is destroyed: it must go then without leaking or crashing.
  Fd stuck = connect(server.Port());
  ASSERT_TRUE(testsupport::SendText(stuck.get(), "GET /slow HTTP/1.1\r\nHo"));
  ASSERT_TRUE(testsupport::SendText(busy.get(), "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (server.Server().Connections() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(server.Server().Connections(), 3u);
  // Shut down only once the slow request is in its handler: on a loaded
  // machine a fixed pause was sometimes not enough for it to be read.
  while (!inHandler && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(inHandler);
  // The stuck connection counts as one with a request under way only once its
  // partial header has been read; before that it is idle and closed at once.
  while (!ServerReadAll(stuck.get(), static_cast<uint16_t>(server.Port())) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(ServerReadAll(stuck.get(), static_cast<uint16_t>(server.Port())));

  server.Server().Shutdown();
  const auto answer = readAnswer(busy.get());
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->head.starts_with("HTTP/1.1 200")) << answer->head;
  EXPECT_NE(answer->head.find("Connection: close"), std::string::npos) << answer->head;
  EXPECT_EQ(answer->body, "done\n");
  EXPECT_TRUE(testsupport::PeerClosed(busy.get(), 2s));
  EXPECT_TRUE(testsupport::PeerClosed(idle.get(), 2s));
  // A closed socket is seen by the peer a moment before its session ends and
  // is no longer counted.
  const auto settled = std::chrono::steady_clock::now() + 2s;
  while (server.Server().Connections() > 1 && std::chrono::steady_clock::now() < settled)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server.Server().Connections(), 1u);  // the stuck one
  server.Stop();
}

}  // namespace
}  // namespace korvane::center
