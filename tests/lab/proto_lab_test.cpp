// korvane proto across a real link: a center and korvaned (ports 80 and 443,
// with the center's certificate) in one namespace, korvane in another, and
// the client's egress shaped the way a line would treat its uploads.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "web_lab.h"

namespace korvane::testsupport {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr const char* kNodeAddr = "198.18.0.1";
constexpr int kCenterPort = 18080;
constexpr const char* kWrapOrder[] = {"https", "http", "http-tool", "native"};

struct ProtoRun {
  int code = -1;
  std::string out;  // the rows, from standard error
  Json report;
  // Upload rates by wrap and port, as measured.
  double rate(const std::string& wrap, int port) const {
    for (const auto& t : report["tests"]) {
      if (t.value("wrap", "") == wrap && t.value("port", 0) == port) return t.value("mbps", 0.0);
    }
    return -1;
  }
};

class ProtoLab : public testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "the lab needs root";
    if (Sh("command -v tc >/dev/null && command -v ip >/dev/null && command -v iptables >/dev/null") != 0) {
      GTEST_SKIP() << "tc, ip or iptables missing";
    }
    ca = std::make_unique<TestCA>();
    ASSERT_TRUE(ca->Ok());
    nodeNs = std::make_unique<Netns>("kvprnode");
    clientNs = std::make_unique<Netns>("kvprcli");
    ASSERT_TRUE(nodeNs->Ok() && clientNs->Ok());
    ASSERT_TRUE(Link(*nodeNs, std::string(kNodeAddr) + "/24", *clientNs, "198.18.0.2/24"));
    startCenterAndNode();
    shapeUploads();
  }
  // Programs stop before their namespaces go.
  void TearDown() override {
    lab.node.reset();
    lab.center.reset();
  }

  void startCenterAndNode() {
    StartWebLab(*nodeNs, *ca, kNodeAddr, kCenterPort, "lab-proto", "lab.korvane.test", lab);
  }

  // The client's end of the veth pair.
  static std::string clientDev() { return "kvb" + std::to_string(getpid() % 100000); }

  // Every upload held to 200 Mbit/s, so that TLS, HTTP and the native
  // protocol run at one rate whatever each costs the CPU; class 1:20 is the
  // slow lane the cases fill. One segment per packet, as on a real wire.
  void shapeUploads() {
    const std::string dev = clientDev();
    ASSERT_EQ(clientNs->Run("ip link set dev " + dev + " gso_max_segs 1"), 0);
    ASSERT_EQ(
        clientNs->Run("tc qdisc add dev " + dev + " root handle 1: htb default 10 && tc class add dev " +
                      dev + " parent 1: classid 1:10 htb rate 200mbit ceil 200mbit quantum 30000"),
        0);
  }
  // Class 1:20 at `rate`; `filter` (a tc filter) sends traffic to it, or
  // none when the traffic is classified by netfilter instead.
  void slowLane(const std::string& rate, const std::string& filter = "") {
    const std::string dev = clientDev();
    std::string cmd = "tc class add dev " + dev + " parent 1: classid 1:20 htb rate " + rate + " ceil " +
                      rate + " quantum 30000";
    if (!filter.empty())
      cmd += " && tc filter add dev " + dev + " parent 1: protocol ip " + filter + " flowid 1:20";
    ASSERT_EQ(clientNs->Run(cmd), 0);
  }

  ProtoRun proto() const {
    Process p(clientNs->Exec(
        {"env", "SSL_CERT_FILE=" + ca->CAFile(), BinPath("korvane"), "proto", "--to", "lab-proto", "--center",
         "http://" + std::string(kNodeAddr) + ":" + std::to_string(kCenterPort), "--dur", "3s", "--json"}));
    ProtoRun r;
    const auto code = p.Wait(150s);
    r.code = code ? *code : p.Stop();
    // Standard output holds the report alone; the rows go to standard error.
    r.out = p.Stderr();
    r.report = Json::parse(p.Stdout(), nullptr, false);
    for (const char* wrap : kWrapOrder) {
      std::printf("lab proto %-10s TCP/443 %7.1f Mbps  TCP/80 %7.1f Mbps\n", wrap, r.rate(wrap, 443),
                  r.rate(wrap, 80));
    }
    return r;
  }

  static std::string title(const ProtoRun& r) { return r.report["verdict"].value("title", ""); }

  std::unique_ptr<TestCA> ca;
  std::unique_ptr<Netns> nodeNs, clientNs;
  WebLab lab;
};

TEST_F(ProtoLab, PortEightyShapedIsPortShaping) {
  slowLane("20mbit", "u32 match ip dport 80 0xffff");
  const ProtoRun r = proto();
  ASSERT_TRUE(r.report.is_object()) << r.out;
  EXPECT_EQ(r.report["verdict"]["kind"], "port_shaping") << r.out;
  EXPECT_EQ(title(r).rfind("上行按端口限速：TCP/80 上的流量被压到约 ", 0), 0u) << title(r);
  EXPECT_EQ(r.code, 1);
  for (const char* wrap : kWrapOrder) {
    SCOPED_TRACE(wrap);
    EXPECT_LT(r.rate(wrap, 80), 25);
    EXPECT_GT(r.rate(wrap, 443), 150);
  }
}

TEST_F(ProtoLab, ClientHeaderShapedIsReadFromTheRequest) {
  // A connection whose request says it comes from the client tool is marked
  // (the browser-style value "korvane-web80" does not match); every packet of
  // a marked connection goes to the slow lane, its class set by netfilter.
  const std::string dev = clientDev();
  ASSERT_EQ(clientNs->Run("iptables -t mangle -A POSTROUTING -o " + dev +
                          " -p tcp -m string --algo bm --hex-string 'X-Korvane-Client: korvane|0d0a|'"
                          " -j CONNMARK --set-mark 1 && iptables -t mangle -A POSTROUTING -o " +
                          dev + " -m connmark --mark 1 -j CLASSIFY --set-class 1:20"),
            0);
  slowLane("10mbit");
  const ProtoRun r = proto();
  ASSERT_TRUE(r.report.is_object()) << r.out;
  EXPECT_EQ(r.report["verdict"]["kind"], "protocol_shaping") << r.out;
  EXPECT_EQ(title(r).rfind("上行按请求内容识别限速：同一个 TCP/443 上的明文 HTTP 上行，带浏览器请求头 ", 0),
            0u)
      << title(r);
  EXPECT_EQ(r.code, 1);
  for (int port : {443, 80}) {
    SCOPED_TRACE(port);
    EXPECT_LT(r.rate("http-tool", port), 15);
    for (const char* wrap : {"https", "http", "native"}) EXPECT_GT(r.rate(wrap, port), 150) << wrap;
  }
}

TEST_F(ProtoLab, EvenLineIsOK) {
  const ProtoRun r = proto();
  ASSERT_TRUE(r.report.is_object()) << r.out;
  EXPECT_EQ(r.report["verdict"]["kind"], "ok") << r.out;
  EXPECT_EQ(r.code, 0);
  for (const char* wrap : kWrapOrder) {
    SCOPED_TRACE(wrap);
    for (int port : {443, 80}) EXPECT_GT(r.rate(wrap, port), 150) << port;
  }
}

}  // namespace
}  // namespace korvane::testsupport
