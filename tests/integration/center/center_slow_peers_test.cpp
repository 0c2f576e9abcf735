// The center under peers that misbehave with time and sockets: trickled
// bodies, answers nobody reads, more connections than it keeps.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <thread>

#include "center_fixture.h"
#include "support/sockets.h"

namespace korvane::testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Whether the center has closed (or reset) the connection within `limit`.
bool closedWithin(int fd, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  // The check runs before the deadline is tested, so a limit of zero still takes one reading of
  // the socket.
  do {
    tcp_info info{};
    socklen_t len = sizeof info;
    // The kernel's TCP state is read instead of the socket, so unread answer bytes are neither
    // consumed nor able to hide a close. A FIN from the peer moves the state to CLOSE_WAIT, which
    // already counts as closed.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || info.tcpi_state != TCP_ESTABLISHED)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Clock::now() < until);
  return false;
}

// The length is only a promise: a caller may send fewer bytes and leave the center waiting for the
// rest.
std::string postHeader(size_t length) {
  return "POST /api/reports HTTP/1.1\r\nHost: center.test\r\nConnection: close\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

// The progress window shortened to one second: at least 8 KiB must move in it.
class SlowPeers : public CenterTest {
 protected:
  void SetUp() override {
    ::setenv("KORVANE_TEST_PROGRESS_WINDOW_MS", "1000", 1);
    // The variable has to be set first, because the center is started in here and a process gets
    // its environment at launch.
    CenterTest::SetUp();
  }
  void TearDown() override {
    CenterTest::TearDown();
    ::unsetenv("KORVANE_TEST_PROGRESS_WINDOW_MS");
  }
};

TEST_F(SlowPeers, ATrickledBodyIsCutAnHonestSlowOneIsStored) {
  Fd trickle = TcpConnect("127.0.0.1", port);
  ASSERT_TRUE(trickle);
  ASSERT_TRUE(SendText(trickle.get(), postHeader(100000)));
  // About 2500 bytes go out in five seconds, so the promised 100000 never arrive and only a close
  // ends the loop early. Send results are ignored because the close may land between the check and
  // the send.
  const auto start = Clock::now();
  // 500 bytes a second, far below the rule's 8 KiB a second.
  while (Clock::now() - start < std::chrono::seconds(5) &&
         !closedWithin(trickle.get(), std::chrono::milliseconds(100)))
    SendText(trickle.get(), std::string(50, ' '));
  const auto held = Clock::now() - start;
  EXPECT_TRUE(closedWithin(trickle.get(), std::chrono::milliseconds(0)));
  EXPECT_GE(held, std::chrono::milliseconds(900));
  EXPECT_LT(held, std::chrono::milliseconds(3500));
  std::printf("trickled body held for %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(held).count()));

  // 48 KiB at about 32 KiB/s: slower than one window, faster than the rule.
  std::string body = ReportJSON();
  // Trailing spaces are legal after a JSON document, so the padded body still parses as the same
  // report.
  body.resize(48 << 10, ' ');
  Fd honest = TcpConnect("127.0.0.1", port);
  ASSERT_TRUE(honest);
  ASSERT_TRUE(SendText(honest.get(), postHeader(body.size())));
  // 49152 bytes make 31 sends, the last of 1152 bytes, and take about 1.55 s, so the body outlasts
  // the one-second window.
  for (size_t at = 0; at < body.size(); at += 1600) {
    ASSERT_TRUE(SendText(honest.get(), std::string_view(body).substr(at, 1600)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string answer = RecvText(honest.get());
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  // Just the honest report is listed; the trickled post left nothing behind.
  EXPECT_EQ(listedShorts().size(), 1u);
}

TEST_F(SlowPeers, AClientThatNeverReadsLosesTheConnection) {
  const base::Json posted = base::Json::parse(Http("POST", url("/api/reports"), ReportJSON()).body);
  const std::string path = "/r/" + std::string(posted["short"]);
  const size_t page = Http("GET", url(path)).body.size();
  // Also keeps the division below from yielding an enormous number of requests.
  ASSERT_GT(page, 1000u);
  Fd fd = TcpConnect("127.0.0.1", port);
  ASSERT_TRUE(fd);
  const int small = 4096;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // Far more answer than the socket buffers on both sides hold.
  std::string requests;
  // Rounded up to pass 32 MiB: a page of 10000 bytes gives 3355 + 1 requests.
  const size_t count = (32u << 20) / page + 1;
  for (size_t i = 0; i < count; ++i) requests += "GET " + path + " HTTP/1.1\r\nHost: center.test\r\n\r\n";
  ASSERT_TRUE(SendText(fd.get(), requests));
  EXPECT_TRUE(closedWithin(fd.get(), std::chrono::seconds(8)));
  // A fresh connection still gets the whole page after the stalled one is dropped.
  EXPECT_EQ(Http("GET", url(path)).body.size(), page);
}

class CappedCenter : public CenterTest {
 protected:
  std::vector<std::string> centerArgs() const override { return {"--token", token, "--max-conns", "4"}; }
};

TEST_F(CappedCenter, ConnectionsBeyondTheCapAreRefusedClearly) {
  // These descriptors keep all four slots taken while the extra connections are tried.
  std::vector<Fd> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(AdmittedConnection(port));
    ASSERT_TRUE(held.back()) << center->Stderr();
  }
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    Fd extra = TcpConnect("127.0.0.1", port);
    ASSERT_TRUE(extra);
    ASSERT_TRUE(
        SendText(extra.get(), "GET /api/web/ping HTTP/1.1\r\nHost: center.test\r\nConnection: close\r\n\r\n"));
    const std::string answer = RecvText(extra.get());
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << answer;
    EXPECT_NE(answer.find("\r\n\r\n连接数已满，请稍后再试\n"), std::string::npos) << answer;
  }
  // Ten connections were refused, yet the log reports the first one and must not repeat the
  // message for the other nine.
  ASSERT_TRUE(center->WaitForLog("http: connection limit 4 reached, refused 1 connection(s)")) << center->Stderr();
  const std::string log = center->Stderr();
  EXPECT_EQ(log.find("connection limit", log.find("connection limit") + 1), std::string::npos) << log;

  held.pop_back();  // one slot frees as soon as the center sees the close
  const auto until = Clock::now() + std::chrono::seconds(3);
  int status = 0;
  // A 503 or a failed request, counted as status 0, is retried until the deadline, since the
  // center notices the close in its own time.
  while (status != 200 && Clock::now() < until) {
    base::HttpRequest req{"GET", url("/api/web/ping"), {}, "", 1024};
    auto res = base::HttpDo(req, {}, Clock::now() + std::chrono::seconds(2));
    status = res ? res->status : 0;
  }
  EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace korvane::testsupport
