// The metrics listener on a loopback port: what it answers, and how it ends
// connections that are too many, too slow or silent.

#include "scrape/listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "support/sockets.h"

namespace korvane::scrape {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::Fd;
using testsupport::PeerClosed;
using testsupport::RecvText;
using testsupport::SendText;

// A listener on 127.0.0.1 with its io_context on a thread of its own; each
// scrape renders "scrape <n>".
class ScrapeListener : public ::testing::Test {
 protected:
  void start(Limits limits = {}) {
    listener_.emplace(
        io_, [this] { return "scrape " + std::to_string(++renders_) + "\n"; }, limits);
    ASSERT_TRUE(listener_->Listen("127.0.0.1:0"));
    listener_->Start();
    thread_ = std::jthread([this] { io_.run(); });
  }
  void TearDown() override {
    if (listener_) listener_->Close();
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }
  Fd connect() const { return testsupport::TcpConnect("127.0.0.1", listener_->Port(), 3s); }
  // One whole exchange on a connection of its own that the request closes.
  std::string exchange(const std::string& request) const {
    const Fd fd = connect();
    EXPECT_TRUE(fd);
    EXPECT_TRUE(SendText(fd.get(), request));
    return RecvText(fd.get());
  }

  asio::io_context io_{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{asio::make_work_guard(io_)};
  std::atomic<int> renders_{0};
  std::optional<Listener> listener_;
  std::jthread thread_;
};

// The head of one answer on a kept-alive connection, its body read by its Content-Length.
std::pair<std::string, std::string> readAnswer(int fd, bool head = false) {
  std::string in;
  char c;
  while (!in.ends_with("\r\n\r\n")) {
    if (::recv(fd, &c, 1, 0) != 1) return {in, ""};
    in += c;
  }
  const size_t at = in.find("Content-Length: ");
  const size_t length = at == std::string::npos ? 0 : std::stoul(in.substr(at + 16));
  if (head) return {in, ""};
  auto body = testsupport::RecvExact(fd, length);
  return {in, body ? std::string(body->begin(), body->end()) : ""};
}

TEST_F(ScrapeListener, AnswersGetAndHeadOfMetricsAndNothingElse) {
  start();
  struct Case {
    std::string request;
    std::string status;  // the status line
    std::string has;     // a line of the head, or the body
  } cases[] = {
      {"GET /metrics HTTP/1.1", "HTTP/1.1 200 OK", "Content-Type: text/plain; version=0.0.4; charset=utf-8"},
      {"GET /metrics?name[]=x HTTP/1.1", "HTTP/1.1 200 OK", "\r\n\r\nscrape "},
      {"GET /metrics HTTP/1.0", "HTTP/1.1 200 OK", "\r\n\r\nscrape "},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 0", "HTTP/1.1 405 Method Not Allowed", "Allow: GET, HEAD"},
      {"DELETE /metrics HTTP/1.1", "HTTP/1.1 405 Method Not Allowed", "Allow: GET, HEAD"},
      {"GET / HTTP/1.1", "HTTP/1.1 404 Not Found", "404 page not found"},
      {"GET /metrics/ HTTP/1.1", "HTTP/1.1 404 Not Found", "404 page not found"},
      {"GET /api/reports HTTP/1.1", "HTTP/1.1 404 Not Found", "404 page not found"},
      {"GET /metrics HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 400 Bad Request",
       "carries no body"},
      {"GET /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n", "HTTP/1.1 400 Bad Request",
       "carries no body"},
      {"NOT AN HTTP REQUEST", "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"GET /metrics HTTP/1.1\r\nX-Big: " + std::string(9000, 'x'), "HTTP/1.1 431", "431"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    const std::string answer = exchange(c.request + "\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(answer.starts_with(c.status + "\r\n") || answer.starts_with(c.status + " ")) << answer;
    EXPECT_NE(answer.find(c.has), std::string::npos) << answer;
  }
}

TEST_F(ScrapeListener, KeepsAliveAndRendersEachScrapeAfresh) {
  start();
  const Fd fd = connect();
  ASSERT_TRUE(fd);
  const std::string get = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(SendText(fd.get(), get));
  const auto [head1, body1] = readAnswer(fd.get());
  ASSERT_TRUE(SendText(fd.get(), "HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
  const auto [head2, none] = readAnswer(fd.get(), true);
  ASSERT_TRUE(SendText(fd.get(), get + get));  // two at once
  const auto [head3, body3] = readAnswer(fd.get());
  const auto [head4, body4] = readAnswer(fd.get());
  EXPECT_EQ(body1, "scrape 1\n");
  EXPECT_NE(head2.find("Content-Length: 9\r\n"), std::string::npos)
      << "HEAD says the length of the text: " << head2;
  EXPECT_EQ(body3, "scrape 3\n") << "the HEAD answer carried no body";
  EXPECT_EQ(body4, "scrape 4\n");
  EXPECT_EQ(renders_, 4);
}

TEST_F(ScrapeListener, ClosesConnectionsPastTheCapAtOnce) {
  start(Limits{.maxConns = 2});
  const Fd a = connect(), b = connect();
  ASSERT_TRUE(a && b);
  const Fd c = connect();
  ASSERT_TRUE(c);
  EXPECT_TRUE(PeerClosed(c.get(), 2s)) << "a third connection is closed";
  EXPECT_FALSE(PeerClosed(b.get(), 100ms)) << "the first two stay";
  ASSERT_TRUE(SendText(a.get(), "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(readAnswer(a.get()).second, "scrape 1\n");

  // A place freed is taken again.
  ::shutdown(b.get(), SHUT_RDWR);
  std::string answer;
  for (const auto until = Clock::now() + 3s; Clock::now() < until && answer.empty();) {
    answer = exchange("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
  EXPECT_NE(answer.find("\r\n\r\nscrape "), std::string::npos) << answer;
}

TEST_F(ScrapeListener, DeadlinesEndSilentSlowAndIdlePeers) {
  const Limits limits{.header = 300ms, .idle = 600ms, .write = 1s};
  start(limits);
  struct Case {
    const char* name;
    std::string send;  // before waiting
    bool answered;     // a whole answer comes first (the connection is then idle)
    std::chrono::milliseconds atLeast;
  } cases[] = {
      {"silent", "", false, limits.header},
      {"a head that never ends", "GET /metr", false, limits.header},
      {"idle after a scrape", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", true, limits.idle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Fd fd = connect();
    ASSERT_TRUE(fd);
    const auto start = Clock::now();
    if (!c.send.empty()) ASSERT_TRUE(SendText(fd.get(), c.send));
    if (c.answered) EXPECT_EQ(readAnswer(fd.get()).second.substr(0, 7), "scrape ");
    const auto from = Clock::now();
    EXPECT_TRUE(PeerClosed(fd.get(), 5s));
    EXPECT_GE(Clock::now() - (c.answered ? from : start), c.atLeast - 50ms);
  }
}

TEST_F(ScrapeListener, CloseEndsTheListenerAndItsConnections) {
  start();
  const Fd idle = connect();
  ASSERT_TRUE(idle);
  ASSERT_TRUE(SendText(idle.get(), "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(readAnswer(idle.get()).second, "scrape 1\n");
  listener_->Close();
  EXPECT_TRUE(PeerClosed(idle.get(), 2s));
  bool refused = false;
  for (const auto until = Clock::now() + 2s; Clock::now() < until && !refused;) refused = !connect();
  EXPECT_TRUE(refused) << "nothing listens any more";
}

TEST(ScrapeListen, RefusesAddressesItCannotListenOn) {
  asio::io_context io;
  Listener taken(io, [] { return std::string(); });
  ASSERT_TRUE(taken.Listen("127.0.0.1:0"));
  const std::string busy = "127.0.0.1:" + std::to_string(taken.Port());
  struct Case {
    std::string addr, error;
  } cases[] = {
      {"nohost", "listen tcp nohost: missing port in address"},
      {"127.0.0.1:http-ish", "listen tcp 127.0.0.1:http-ish: "},
      {busy, "listen tcp " + busy + ": Address already in use"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    Listener l(io, [] { return std::string(); });
    auto r = l.Listen(c.addr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Message().starts_with(c.error)) << r.error().Message();
  }
}

}  // namespace
}  // namespace korvane::scrape
