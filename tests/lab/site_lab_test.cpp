// The browser speed test across a real link: a center and korvaned (web port
// 443, with the center's certificate) in one namespace, headless Chromium and
// korvane in the other, the link held to 100 Mbit/s each way by HTB. The
// page's download must agree with the client's own single-stream download,
// its upload with the client's HTTPS upload, and both with the shaper.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "web_lab.h"

namespace korvane::testsupport {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr const char* kNodeAddr = "198.18.0.1";
constexpr int kCenterPort = 18080;
constexpr double kLinkMbps = 100;  // the shaper, printed beside the figures

std::string centerURL() { return "http://" + std::string(kNodeAddr) + ":" + std::to_string(kCenterPort); }

class SiteLab : public testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "the lab needs root";
    if (Sh("command -v tc >/dev/null && command -v ip >/dev/null && command -v node >/dev/null && "
           "test -x /usr/bin/chromium") != 0)
      GTEST_SKIP() << "tc, ip, node or chromium missing";
    ASSERT_EQ(Sh("bash " + SourceDir() + "/tests/browser/install.sh"), 0);
    ca = std::make_unique<TestCA>();
    ASSERT_TRUE(ca->Ok());
    nodeNs = std::make_unique<Netns>("kvsinode");
    clientNs = std::make_unique<Netns>("kvsicli");
    ASSERT_TRUE(nodeNs->Ok() && clientNs->Ok());
    ASSERT_TRUE(Link(*nodeNs, std::string(kNodeAddr) + "/24", *clientNs, "198.18.0.2/24"));
    StartWebLab(*nodeNs, *ca, kNodeAddr, kCenterPort, "lab-site", "lab.korvane.test", lab,
                Env{{"KORVANE_TEST_TEST_GRACE_MS", "500"}});
    ASSERT_FALSE(HasFatalFailure());
    // 100 Mbit/s each way, one segment per packet as on a real wire. The
    // burst lets the shaper catch up after a late timer on a busy machine, as
    // a real link would never fall behind (20 ms at the rate; 0.2 % of 10 s).
    const std::string pid = std::to_string(getpid() % 100000);
    for (auto [ns, dev] : {std::pair{nodeNs.get(), "kva" + pid}, std::pair{clientNs.get(), "kvb" + pid}}) {
      ASSERT_EQ(ns->Run("ip link set dev " + dev + " gso_max_segs 1 && tc qdisc add dev " + dev +
                        " root handle 1: htb default 10 && tc class add dev " + dev +
                        " parent 1: classid 1:10 htb rate 100mbit ceil 100mbit burst 256k cburst 256k quantum 30000"),
                0);
    }
  }
  void TearDown() override {
    lab.node.reset();
    lab.center.reset();
  }

  Json run(std::vector<std::string> argv, std::chrono::seconds limit) const {
    Process p(clientNs->Exec(std::move(argv)));
    const auto code = p.Wait(limit);
    if (!code) p.Stop();
    EXPECT_TRUE(code.has_value()) << p.Stderr();
    const std::string out = p.Stdout();
    const Json j = Json::parse(out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << out << p.Stderr();
    return j;
  }

  static double rateOf(const Json& report, const char* dir, const char* wrap) {
    for (const auto& t : report["tests"])
      if (t.value("port", 0) == 443 && t.value("dir", "") == dir && t.value("wrap", "") == wrap)
        return t.value("mbps", 0.0);
    return -1;
  }

  std::unique_ptr<TestCA> ca;
  std::unique_ptr<Netns> nodeNs, clientNs;
  WebLab lab;
};

bool within(double got, double want, double share) { return std::abs(got - want) <= want * share; }

TEST_F(SiteLab, ThePageAgreesWithTheClientAndTheShaper) {
  const std::string pins = ChromiumPins(*ca);
  const Json page = run({"bash", "-c",
                         "exec node " + SourceDir() + "/tests/browser/site_lab.mjs " + centerURL() + " " +
                             pins + " 'MAP lab.korvane.test " + kNodeAddr + "'"},
                        180s);
  const Json port = run(
      {BinPath("korvane"), "port", "443", "--to", kNodeAddr, "--rate-mbps", "0", "--streams", "1", "--json"},
      120s);
  const Json proto = run({"env", "SSL_CERT_FILE=" + ca->CAFile(), BinPath("korvane"), "proto", "--to",
                          "lab-site", "--center", centerURL(), "--dur", "5s", "--json"},
                         200s);
  const double down = page.value("down", 0.0), up = page.value("up", 0.0);
  const double cliDown = rateOf(port, "down", ""), cliUp = rateOf(proto, "up", "https");
  std::printf("lab site: page down %.1f up %.1f Mbps; korvane port down %.1f; korvane proto https up %.1f\n",
              down, up, cliDown, cliUp);
  // The page runs one stream, so the client's download is held to one too.
  EXPECT_TRUE(within(down, cliDown, 0.10)) << down << " vs " << cliDown;
  EXPECT_TRUE(within(up, cliUp, 0.10)) << up << " vs " << cliUp;
  // Both ways near the shaper (its rate counts the headers that TCP/IP adds
  // to every 1448 payload bytes: ~4.4 %).
  EXPECT_TRUE(within(down, kLinkMbps, 0.10)) << down;
  EXPECT_TRUE(within(up, kLinkMbps, 0.10)) << up;
}

}  // namespace
}  // namespace korvane::testsupport
