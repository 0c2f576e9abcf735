/*
 * Runs the center as a child process for each test and gives tests the calls to query, restart and
 * post to it. SetUp() settles the data directory and port, then StartCenter() builds the command
 * line from virtual hooks, so a derived fixture changes only the part it needs. The directory,
 * port and token outlive a restart, which lets a test compare what the center lists before and
 * after.
 */
#pragma once
// A real korvanectl on a free loopback port with its own data directory, and
// small HTTP helpers to talk to it.

#include <unistd.h>

#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/http_client.h"
#include "base/json.h"
#include "support/process.h"
#include "support/sockets.h"

namespace korvane::testsupport {

namespace fs = std::filesystem;

// With no answer at all the test is marked failed but goes on, with a default response in hand.
// Bodies are capped at 64 MiB and the whole call at 20 seconds.
inline base::HttpResponse Http(const std::string& method, const std::string& url,
                               const std::string& body = "",
                               std::vector<std::pair<std::string, std::string>> headers = {}) {
  base::HttpRequest req;
  req.method = method;
  req.url = url;
  req.body = body;
  req.headers = std::move(headers);
  req.maxBody = 64 << 20;
  auto res = base::HttpDo(req, {}, std::chrono::steady_clock::now() + std::chrono::seconds(20));
  EXPECT_TRUE(res.has_value()) << method << " " << url << ": " << (res ? "" : res.error().Message());
  return res ? *res : base::HttpResponse{};
}

// A kept-alive connection the center on `port` has taken in: it answered a
// ping on it. A readiness probe may still hold a slot for a moment on a busy
// machine; a connection refused for that is tried again.
inline Fd AdmittedConnection(int port) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    Fd fd = TcpConnect("127.0.0.1", port);
    // Failing to connect or send gives up at once with an empty Fd; only an answer other than 200
    // leads to another try.
    if (!fd || !SendText(fd.get(), "GET /api/web/ping HTTP/1.1\r\nHost: center.test\r\n\r\n")) return {};
    std::string answer;
    char buf[4096];
    // The connection stays open, so there is no end of stream to wait for: the answer is complete
    // once the blank line and the one-byte body "." are in. A close or an error ends the loop too.
    for (ssize_t n; !answer.ends_with("\r\n\r\n.") && (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;)
      answer.append(buf, static_cast<size_t>(n));
    if (answer.starts_with("HTTP/1.1 200")) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

class CenterTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "korvane-it-center-XXXXXX").string();
    data = ::mkdtemp(tmpl.data());
    port = FreePort();
    StartCenter();
  }
  void TearDown() override {
    center.reset();
    fs::remove_all(data);
  }

  // These hooks are read again at every start, so an override may depend on a member the test
  // changes in between. An override replaces the default list, so it has to pass --token itself.
  virtual std::vector<std::string> centerArgs() const { return {"--token", token}; }
  virtual std::string listenAddr() const { return "127.0.0.1:" + std::to_string(port); }
  virtual Env centerEnv() const { return {}; }

  void StartCenter() {
    std::vector<std::string> argv = {BinPath("korvanectl"), "--addr", listenAddr(), "--data", data.string()};
    for (const std::string& a : centerArgs()) argv.push_back(a);
    center = std::make_unique<Process>(argv, centerEnv());
    // Waits until the port accepts, so callers can send requests straight away. A failure here
    // returns from this function only, not from the test that called it.
    ASSERT_TRUE(WaitForPort(port)) << center->Stderr();
  }
  void RestartCenter() {
    // The old process has to go first: the new one takes the same port and data directory.
    center->Stop();
    StartCenter();
  }

  std::string url(const std::string& path) const { return base() + path; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  base::Json getJSON(const std::string& path) const {
    const base::HttpResponse res = Http("GET", url(path));
    EXPECT_EQ(res.status, 200) << path;
    // A body that is not JSON gives a discarded value instead of an exception.
    return base::Json::parse(res.body, nullptr, false);
  }
  std::vector<std::string> listedShorts() const {
    std::vector<std::string> out;
    for (const auto& m : getJSON("/api/reports")) out.push_back(m["short"]);
    return out;
  }

  fs::path data;
  int port = 0;
  std::string token = "it-token";
  std::unique_ptr<Process> center;
};

// A CLI-shaped report; `observed` differing from `port` makes it unpublishable.
inline std::string ReportJSON(bool pub = true, int port = 443, int observed = 443) {
  // The arguments follow the placeholders: ReportJSON(true, 443, 8443) gives "port":443 and
  // "observed_port":8443.
  return base::Sprintf(
      R"({"schema":"korvane/v1","source":"cli","title":"端口深测","client":{"version":"v0.12.0","os":"linux",)"
      R"("arch":"amd64"},"node":{"id":"it-01"},"tests":[{"port":%d,"proto":"tcp","dir":"down","observed_port":%d,)"
      R"("reach":"ok","mbps":93.5,"samples":[{"t_ms":0,"mbps":90},{"t_ms":100,"mbps":97}]}],)"
      R"("verdict":{"kind":"ok","title":"端口 443 下行正常","confidence":"high"},"public":%s})",
      port, observed, pub ? "true" : "false");
}

}  // namespace korvane::testsupport
