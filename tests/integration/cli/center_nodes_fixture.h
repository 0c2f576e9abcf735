#pragma once
// A real korvanectl that hands out a wildcard certificate of the test's own
// CA, and real korvaned nodes registering with it, each on a loopback address
// of its own so that several can serve the same ports (80 and 443 included).

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/http_client.h"
#include "base/json.h"
#include "integration/cli/client_fixture.h"
#include "measure/engine_wrap_ca.h"
#include "support/process.h"

namespace korvane::testsupport {

class CenterNodesTest : public testing::Test {
 protected:
  void SetUp() override {
    ca = std::make_unique<TestCA>();
    ASSERT_TRUE(ca->Ok());
    data = ca->path("data");
    std::filesystem::create_directories(data);
    seedNodes();
    centerPort = FreePort();
    center = std::make_unique<Process>(std::vector<std::string>{
        BinPath("korvanectl"), "--addr", "127.0.0.1:" + std::to_string(centerPort), "--data", data, "--token",
        "it-token", "--node-cert", ca->CertFile(), "--node-key", ca->KeyFile()});
    ASSERT_TRUE(WaitForPort(centerPort)) << center->Stderr();
  }
  // Nodes stop before the center, the center before its directory goes.
  void TearDown() override {
    nodes.clear();
    center.reset();
    ca.reset();
  }

  // Nodes the center has on file before it starts; none unless a test says so.
  virtual void seedNodes() {}

  std::string centerURL() const { return "http://127.0.0.1:" + std::to_string(centerPort); }

  // 127.<90+k>.x.y with x.y from the process ID: apart from other tests' nodes.
  static std::string NodeAddr(int k) {
    const int pid = static_cast<int>(getpid());
    return "127." + std::to_string(90 + k) + "." + std::to_string((pid >> 8) & 255) + "." +
           std::to_string(std::max(1, pid & 255));
  }

  // A node serving `ports` on `addr` that registers as `id`; with `webHost`
  // it waits for its certificate, else only until the center lists it.
  void StartNode(const std::string& id, const std::string& addr, const std::string& ports,
                 const std::string& webHost = "") {
    std::vector<std::string> argv = {
        BinPath("korvaned"), "--id", id,         "--bind",    addr,      "--host",  addr, "--ports", ports,
        "--iperf3",          "",     "--center", centerURL(), "--token", "it-token"};
    if (!webHost.empty()) {
      for (const std::string& a :
           {std::string("--web-host"), webHost, std::string("--web-port"), std::string("443"),
            std::string("--web-origin"), std::string("https://center.korvane.test")}) {
        argv.push_back(a);
      }
    }
    nodes.push_back(std::make_unique<Process>(argv));
    const Process& node = *nodes.back();
    ASSERT_TRUE(node.WaitForLog(webHost.empty() ? "range mode:" : "网页测速证书已就绪")) << node.Stderr();
    ASSERT_TRUE(waitListed(id)) << node.Stderr();
  }

  // GET /api/nodes.
  base::Json listed() const {
    base::HttpRequest req;
    req.url = centerURL() + "/api/nodes";
    auto res = base::HttpDo(req, {}, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    if (!res || res->status != 200) return base::Json::array();
    return base::Json::parse(res->body, nullptr, false);
  }

  bool waitListed(const std::string& id) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& n : listed()) {
        if (n.is_object() && n.value("id", "") == id && n.value("online", false)) return true;
      }
      usleep(50000);
    }
    return false;
  }

  // korvane trusting the test's CA through the system store's override.
  ClientRun client(std::vector<std::string> args) const {
    std::vector<std::string> argv = {"env", "SSL_CERT_FILE=" + ca->CAFile(), BinPath("korvane")};
    argv.insert(argv.end(), args.begin(), args.end());
    for (const std::string& a : {std::string("--center"), centerURL()}) argv.push_back(a);
    Process p(argv);
    ClientRun r;
    const auto code = p.Wait(std::chrono::seconds(120));
    r.code = code ? *code : p.Stop();
    r.out = p.Stdout();
    r.err = p.Stderr();
    return r;
  }

  std::unique_ptr<TestCA> ca;
  std::string data;
  int centerPort = 0;
  std::unique_ptr<Process> center;
  std::vector<std::unique_ptr<Process>> nodes;
};

}  // namespace korvane::testsupport
