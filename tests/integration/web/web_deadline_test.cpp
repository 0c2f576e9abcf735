// The web front's answers under plain HTTP when the client misbehaves or is
// old: a client that never reads loses its connection at the write deadline,
// an upload still arriving at its read deadline is answered with what came,
// and an HTTP/1.0 download ends with the connection instead of in chunks.
// The deadlines are shortened through the node's test-only variables.
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "integration/node_fixture.h"

namespace korvane::testsupport {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Everything the node sends until it closes the connection (at most `limit`).
std::string readToEnd(int fd, size_t limit = 16 << 20) {
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

class WebDeadlineTest : public testing::Test {
 protected:
  void SetUp() override {
    port = FreePort();
    node =
        StartNode({port}, {},
                  "range mode:", {{"KORVANE_TEST_WEB_WRITE_MS", "500"}, {"KORVANE_TEST_UP_READ_MS", "1000"}});
  }
  int port = 0;
  std::unique_ptr<Process> node;
};

TEST_F(WebDeadlineTest, AClientThatNeverReadsLosesItsConnectionAtTheWriteDeadline) {
  Fd fd = TcpConnect("127.0.0.1", port);
  ASSERT_TRUE(fd);
  // Pipelined page requests until neither side's buffers take more.
  const std::string request = "GET /kv/t80 HTTP/1.1\r\nHost: n\r\n\r\n";
  for (int i = 0; i < 5000; ++i) {
    if (send(fd.get(), request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL) <= 0) break;
  }
  std::this_thread::sleep_for(1500ms);
  // Reading now would let a node without a deadline answer every request
  // and then wait for the next one.
  EXPECT_TRUE(PeerClosed(fd.get(), 3s));
}

TEST_F(WebDeadlineTest, AnUploadStillArrivingAtTheReadDeadlineIsAnswered) {
  Fd fd = TcpConnect("127.0.0.1", port);
  ASSERT_TRUE(fd);
  ASSERT_TRUE(SendText(fd.get(),
                       "POST /kv/up?t=1f HTTP/1.1\r\nHost: n\r\nX-Korvane-Client: it\r\n"
                       "Content-Length: 104857600\r\n\r\n"));
  const std::string chunk(16 * 1024, 'u');
  const auto start = Clock::now();
  for (pollfd p{fd.get(), POLLIN, 0}; Clock::now() - start < 3s;) {
    send(fd.get(), chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (poll(&p, 1, 50) > 0) break;
  }
  const std::string answer = readToEnd(fd.get());
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  const auto body = nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4), nullptr, false);
  ASSERT_TRUE(body.is_object()) << answer;
  EXPECT_GE(body["bytes"].get<int64_t>(), 10 * 16 * 1024);
  EXPECT_GE(body["ms"].get<int64_t>(), 900);
  EXPECT_LT(body["ms"].get<int64_t>(), 1500);
}

TEST_F(WebDeadlineTest, AnHTTP10DownloadEndsWithTheConnection) {
  Fd fd = TcpConnect("127.0.0.1", port);
  ASSERT_TRUE(fd);
  ASSERT_TRUE(
      SendText(fd.get(), "GET /kv/down?ms=300&kbps=8000&t=2e HTTP/1.0\r\nX-Korvane-Client: it\r\n\r\n"));
  const std::string answer = readToEnd(fd.get());
  const size_t end = answer.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << answer;
  const std::string head = answer.substr(0, end + 2);
  EXPECT_TRUE(head.starts_with("HTTP/1.0 200 OK\r\n")) << head;
  EXPECT_EQ(head.find("chunked"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  // The body is whole 64 KiB slices of test data, nothing in between.
  const size_t body = answer.size() - end - 4;
  EXPECT_GT(body, 0u);
  EXPECT_EQ(body % 65536, 0u) << body;
}

}  // namespace
}  // namespace korvane::testsupport
