#pragma once
// Two real korvanectl on one PostgreSQL database (a database of the test's
// own on the executable's shared server) behind a real haproxy that sends
// each request to the next center in turn. Mail of both goes into one outbox
// directory; --origin is the balancer's address.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "integration/center/center_fixture.h"
#include "support/postgres.h"
#include "support/process.h"

namespace korvane::testsupport {

inline constexpr const char* kCenterToken = "it-token";
// A node silent this long drops out (the test-only override of its 90 s).
inline constexpr int kTestOnlineWindowMs = 3000;

inline base::Json JsonOf(const base::HttpResponse& r) { return base::Json::parse(r.body, nullptr, false); }
inline base::HttpResponse PostJSON(const std::string& url, const std::string& body,
                                   std::vector<std::pair<std::string, std::string>> headers = {}) {
  headers.emplace_back("Content-Type", "application/json");
  return Http("POST", url, body, std::move(headers));
}

// The code of login mail number `n` (from 1) in `outbox`, once it is there.
inline std::string WaitLoginCode(const fs::path& outbox, size_t n) {
  for (int tries = 0; tries < 500; ++tries) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(outbox, ec))
      if (e.path().extension() == ".json") files.push_back(e.path());
    if (files.size() >= n) {
      std::sort(files.begin(), files.end());
      std::ostringstream text;
      text << std::ifstream(files[n - 1]).rdbuf();
      const std::string subject = base::Json::parse(text.str(), nullptr, false).value("subject", "");
      return subject.substr(subject.size() - 6);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "no login mail " << n;
  return "";
}

// Signs `email` in through the center at `base` as the client does; the
// bearer token. Its code is login mail number `n` of `outbox`.
inline std::string SignIn(const std::string& base, const fs::path& outbox, const std::string& email, size_t n) {
  const base::HttpResponse start = PostJSON(base + "/api/auth/start", R"({"email":")" + email + R"("})");
  EXPECT_EQ(start.status, 200) << start.body;
  const base::HttpResponse in = PostJSON(base + "/api/auth/verify", R"({"email":")" + email +
                                                                        R"(","client":true,"code":")" +
                                                                        WaitLoginCode(outbox, n) + R"("})");
  EXPECT_EQ(in.status, 200) << in.body;
  return JsonOf(in).value("token", "");
}

class TwoCenters : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "korvane-it-multi-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    db = PgServer::Shared().NewDatabase();
    const std::vector<int> ports = FreePorts(3);
    lbPort = ports[0];
    centerPorts = {ports[1], ports[2]};
    for (int i = 0; i < 2; ++i) startCenter(i);
    startBalancer();
  }
  void TearDown() override {
    balancer.reset();
    centers.clear();
    fs::remove_all(dir);
  }

  virtual std::vector<std::string> extraArgs() const { return {}; }

  void startCenter(int i) {
    std::vector<std::string> argv = {BinPath("korvanectl"),
                                     "--addr",
                                     "127.0.0.1:" + std::to_string(centerPorts[i]),
                                     "--data",
                                     (dir / ("data" + std::to_string(i))).string(),
                                     "--token",
                                     kCenterToken,
                                     "--trust-proxy",
                                     "--mail-outbox",
                                     (dir / "outbox").string(),
                                     "--origin",
                                     lb("")};
    for (const std::string& a : extraArgs()) argv.push_back(a);
    // The connection string comes from the environment, as an operator's secret would.
    auto p = std::make_unique<Process>(
        argv, Env{{"KORVANE_DB", db}, {"KORVANE_TEST_ONLINE_WINDOW_MS", std::to_string(kTestOnlineWindowMs)}});
    ASSERT_TRUE(WaitForPort(centerPorts[i])) << p->Stderr();
    if (centers.size() <= static_cast<size_t>(i)) centers.resize(static_cast<size_t>(i) + 1);
    centers[static_cast<size_t>(i)] = std::move(p);
  }

  void startBalancer() {
    const std::string cfg = (dir / "haproxy.cfg").string();
    std::ofstream(cfg) << "global\n  maxconn 2000\n"
                       << "defaults\n  mode http\n  timeout connect 2s\n  timeout client 30s\n"
                       << "  timeout server 30s\n  option forwardfor\n"
                       << "frontend fe\n  bind 127.0.0.1:" << lbPort << "\n  default_backend centers\n"
                       << "backend centers\n  balance roundrobin\n  option httpchk GET /api/web/ping\n"
                       << "  retries 2\n  option redispatch 1\n"
                       << "  server c0 127.0.0.1:" << centerPorts[0] << " check inter 200 fall 1 rise 2\n"
                       << "  server c1 127.0.0.1:" << centerPorts[1] << " check inter 200 fall 1 rise 2\n";
    balancer = std::make_unique<Process>(std::vector<std::string>{"haproxy", "-db", "-f", cfg});
    ASSERT_TRUE(WaitForPort(lbPort)) << balancer->Stderr();
  }

  std::string lb(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(lbPort) + path; }
  std::string at(int i, const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(centerPorts[static_cast<size_t>(i)]) + path;
  }

  // The code of login mail number `n` (from 1), once it is in the outbox.
  std::string waitCode(size_t n) const { return WaitLoginCode(dir / "outbox", n); }

  fs::path dir;
  std::string db;
  int lbPort = 0;
  std::vector<int> centerPorts;
  std::vector<std::unique_ptr<Process>> centers;
  std::unique_ptr<Process> balancer;
};

}  // namespace korvane::testsupport
