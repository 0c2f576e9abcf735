// The browser speed test's endpoints over real sockets: streamed answers and
// bodies, their caps, keep-alive after them, and peers that stop reading.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "center_fixture.h"
#include "support/sockets.h"

namespace korvane::testsupport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
constexpr size_t kMiB = 1 << 20;

// One kept-alive connection to the center, spoken to with Beast.
class Conn {
 public:
  explicit Conn(int port) : stream_(io_) {
    stream_.connect(
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
    stream_.expires_after(std::chrono::seconds(20));
  }
  // Sends one request and blocks until its whole answer is parsed. Beast's calls throw on an error
  // here, so a broken connection ends the test. Calls on one Conn must follow each other, because
  // answers are matched to requests by order alone.
  http::response<http::string_body> Do(http::verb method, const std::string& target, std::string body = "") {
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "center.test");
    req.body() = std::move(body);
    // Derives Content-Length from the body; without it the center could not tell where an upload
    // ends.
    req.prepare_payload();
    http::write(stream_, req);
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * kMiB);
    // A HEAD answer may announce a body that never follows, and the parser would otherwise wait
    // for it.
    parser.skip(method == http::verb::head);
    http::read(stream_, buffer_, parser);
    return parser.release();
  }

 private:
  // Declared before stream_, which is built on it: members are destroyed in reverse, so the
  // context outlives the stream.
  asio::io_context io_;
  beast::tcp_stream stream_;
  // Kept across calls, since a read may take in bytes beyond the current answer and the next parse
  // must start with them.
  beast::flat_buffer buffer_;
};

// Each line in extra must bring its own CRLF; the last one added here is the blank line that ends
// the header.
std::string header(const char* method, const std::string& target, const std::string& extra = "") {
  return std::string(method) + " " + target + " HTTP/1.1\r\nHost: center.test\r\n" + extra + "\r\n";
}

class WebSpeed : public CenterTest {
 protected:
  // Builds the limits from the two fields, so a derived fixture has to change them before it calls
  // SetUp here.
  std::vector<std::string> centerArgs() const override {
    return {"--max-web-mb", std::to_string(maxMB_), "--max-web-dur", maxDur_};
  }
  int maxMB_ = 1;
  std::string maxDur_ = "2s";
};

TEST_F(WebSpeed, StreamedAnswersKeepTheConnection) {
  Conn c(port);
  // A duration that is not a number is not refused: the download still runs, up to the size cap.
  auto down = c.Do(http::verb::get, "/api/web/down?ms=abc");
  EXPECT_EQ(down.result_int(), 200u);
  EXPECT_TRUE(down.chunked());
  EXPECT_EQ(down[http::field::content_type], "application/octet-stream");
  EXPECT_EQ(down["X-Accel-Buffering"], "no");
  EXPECT_EQ(down.body().size(), kMiB);  // the cap: sixteen pieces
  EXPECT_TRUE(down.keep_alive());
  EXPECT_NE(down.body(), std::string(kMiB, '\0'));

  auto head = c.Do(http::verb::head, "/api/web/down");
  EXPECT_EQ(head.result_int(), 200u);
  EXPECT_TRUE(head.body().empty());

  // 300000 bytes stay below the 1048576-byte cap, so the count must be exact and the connection
  // reusable.
  auto up = c.Do(http::verb::post, "/api/web/up", std::string(300000, 'u'));
  ASSERT_EQ(up.result_int(), 200u);
  const auto j = base::Json::parse(up.body(), nullptr, false);
  EXPECT_EQ(j["bytes"], 300000);
  EXPECT_TRUE(j["ms"].is_number_integer());
  EXPECT_TRUE(up.keep_alive());

  // The same connection still carries an ordinary request.
  EXPECT_EQ(c.Do(http::verb::get, "/api/web/ping").body(), ".");
  // Time may end this one before the cap does, but only between pieces of 65536 bytes, never
  // inside one.
  EXPECT_EQ(c.Do(http::verb::get, "/api/web/down?ms=50").body().size() % 65536, 0u);
}

TEST_F(WebSpeed, AnUploadOverTheCapIsReadToTheCapAndAnswered) {
  Conn c(port);
  // Do writes all 5 MiB before it reads, so a reset during the upload would throw here instead of
  // giving an answer.
  auto up = c.Do(http::verb::post, "/api/web/up", std::string(5 * kMiB, 'u'));
  ASSERT_EQ(up.result_int(), 200u);
  EXPECT_EQ(base::Json::parse(up.body(), nullptr, false)["bytes"], kMiB);
  EXPECT_FALSE(up.keep_alive());  // the rest of the body was never read
}

TEST_F(WebSpeed, ExpectContinueIsAnsweredBeforeTheBody) {
  Fd fd = TcpConnect("127.0.0.1", port);
  ASSERT_TRUE(fd);
  // Bounds each recv: if the interim answer never comes, the test fails after five seconds and
  // does not hang.
  timeval tv{5, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ASSERT_TRUE(
      SendText(fd.get(), header("POST", "/api/web/up",
                                "Expect: 100-continue\r\nConnection: close\r\nContent-Length: 70000\r\n")));
  char buf[4096];
  const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  // An exact match: no part of the final answer may arrive before the body is sent.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(SendText(fd.get(), std::string(70000, 'u')));
  std::string rest;
  for (ssize_t m; (m = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;) rest.append(buf, static_cast<size_t>(m));
  EXPECT_TRUE(rest.starts_with("HTTP/1.1 200 OK")) << rest;
  // Stops at the comma because the elapsed time after it varies.
  EXPECT_NE(rest.find("{\"bytes\":70000,"), std::string::npos) << rest;
}

class WebSpeedTimed : public WebSpeed {
 protected:
  void SetUp() override {
    maxMB_ = 100000;  // loopback moves gigabytes a second: only the time may end these
    maxDur_ = "300ms";
    WebSpeed::SetUp();
  }
};

TEST_F(WebSpeedTimed, TheDurationEndsADownload) {
  struct Case {
    const char* query;
    milliseconds want;
  };
  // With a 300 ms limit, 99999999 is cut to 300, 0 also runs the full 300, and 100 is below the
  // limit and stands.
  const Case cases[] = {
      {"?ms=99999999", milliseconds(300)}, {"?ms=0", milliseconds(300)}, {"?ms=100", milliseconds(100)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Fd fd = TcpConnect("127.0.0.1", port);
    ASSERT_TRUE(fd);
    const auto start = Clock::now();
    ASSERT_TRUE(
        SendText(fd.get(), header("GET", std::string("/api/web/down") + c.query, "Connection: close\r\n")));
    char buf[64 * 1024];
    size_t total = 0;
    // Reads until the center closes, which Connection: close asks for, so the time taken covers
    // the whole download.
    for (ssize_t n; (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;) total += static_cast<size_t>(n);
    const auto took = Clock::now() - start;
    // The lower bound is strict because the clock started before the request went out; the upper
    // one leaves three seconds for a busy machine.
    EXPECT_GE(took, c.want);
    EXPECT_LT(took, c.want + std::chrono::seconds(3));
    EXPECT_GT(total, 65536u);
  }
}

// A peer that never reads its download loses it by the progress rule, long
// before the transfer's own time is up.
class WebSpeedStalled : public WebSpeed {
 protected:
  void SetUp() override {
    ::setenv("KORVANE_TEST_PROGRESS_WINDOW_MS", "1000", 1);
    maxMB_ = 400;
    maxDur_ = "20s";
    WebSpeed::SetUp();
  }
  void TearDown() override {
    WebSpeed::TearDown();
    ::unsetenv("KORVANE_TEST_PROGRESS_WINDOW_MS");
  }
};

TEST_F(WebSpeedStalled, ANeverReadingPeerLosesItsDownload) {
  Fd fd = TcpConnect("127.0.0.1", port);
  ASSERT_TRUE(fd);
  // No Connection: close here: a download that ended normally would leave the connection open, so
  // a close points to the center giving up.
  ASSERT_TRUE(SendText(fd.get(), header("GET", "/api/web/down?ms=20000")));
  // Long enough for the buffers to fill and the one-second rule to run out.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  // Longer than the five seconds allowed below, so a connection left open fails both checks: recv
  // ends with a time-out, not an end or a reset.
  timeval tv{10, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const auto start = Clock::now();
  char buf[64 * 1024];
  ssize_t n = 0;
  while ((n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0) {
  }
  const auto drained = Clock::now() - start;
  // What was in flight arrives, then the end: the center gave up on its own.
  EXPECT_TRUE(n == 0 || errno == ECONNRESET) << n << " " << errno;
  // About 16 of the 20 seconds would still remain after the sleep, so a center still streaming by
  // time would overrun this.
  EXPECT_LT(drained, std::chrono::seconds(5));
  std::printf("a stalled download's buffered rest drained in %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(drained).count()));
}

}  // namespace
}  // namespace korvane::testsupport
