// A dual-stack node seen from a client that has both families: the center's
// list, the browser speed test over IPv6.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "dual_lab.h"
#include "web_lab.h"

namespace korvane::testsupport {
namespace {

using namespace std::chrono_literals;

// The node learnt its IPv4 address from its post over IPv4 and its IPv6
// address from its post over IPv6; the center lists both, over either family.
TEST_F(DualStackLab, TheNodeIsListedWithTheAddressOfEachFamily) {
  Json listed;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until && !listed.contains("host6")) {
    for (const auto& n :
         Json::parse(inClient({"curl", "-s", centerURL6() + "/api/nodes"}, 10s).out, nullptr, false))
      if (n.is_object() && n.value("id", "") == "lab-dual") listed = n;
    if (!listed.contains("host6")) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(listed.value("host", ""), kDualNode4) << listed.dump() << node->Stderr();
  EXPECT_EQ(listed.value("host6", ""), kDualNode6) << listed.dump() << node->Stderr();
  EXPECT_NE(node->Stderr().find(std::string("中心看到本节点的 IPv6 地址: ") + kDualNode6), std::string::npos)
      << node->Stderr();
  EXPECT_EQ(node->Stderr().find("注册不上中心"), std::string::npos) << node->Stderr();
}

// Chromium in the client's namespace reaches the center and the node's web
// front over IPv6 only: the page measures, lists both addresses and opens its
// HTTP/80 window on the node's IPv6 address, the family it came by.
TEST_F(DualStackLab, TheBrowserSpeedTestRunsOverIPv6) {
  if (Sh("command -v node >/dev/null && test -x /usr/bin/chromium") != 0)
    GTEST_SKIP() << "node or chromium missing";
  ASSERT_EQ(Sh("bash " + SourceDir() + "/tests/browser/install.sh"), 0);
  const std::string pins = ChromiumPins(*ca);
  const auto [code, out, err] =
      inClient({"bash", "-c",
                "exec node " + SourceDir() + "/tests/browser/site_lab.mjs " + centerURL6() + " " + pins +
                    " 'MAP lab.korvane.test [" + kDualNode6 + "]' 80"},
               180s);
  ASSERT_EQ(code, 0) << out << err;
  const Json page = Json::parse(out, nullptr, false);
  std::printf(
      "lab site over IPv6: page down %.1f up %.1f Mbps, rtt %.2f ms; addresses %s; HTTP/80 window %s\n",
      page.value("down", 0.0), page.value("up", 0.0), page.value("rtt", 0.0), page.value("addrs", "").c_str(),
      page.value("window80", "").c_str());
  EXPECT_GT(page.value("down", 0.0), 20) << out;
  EXPECT_GT(page.value("up", 0.0), 20) << out;
  EXPECT_EQ(page.value("addrs", ""), std::string("节点地址 IPv4 ") + kDualNode4 + " · IPv6 " + kDualNode6);
  EXPECT_EQ(page.value("window80", ""), std::string("http://[") + kDualNode6 + "]/kv/t80");
  EXPECT_EQ(page.value("title80", ""), "korvane · HTTP/80 检测");
  // The node saw the page's download come from the client's IPv6 address.
  EXPECT_NE(node->Stderr().find(std::string("web down from [") + kDualClient6 + "]:"), std::string::npos)
      << node->Stderr();
}

// The provider shapes IPv6 TCP/8443 alone (an ip6 HTB class on the node's
// way out): port --families names that port on that family, and IPv4 as normal.
TEST_F(DualStackLab, FamiliesNameThePortShapedOnIPv6Alone) {
  const std::string dev = LinkDev('a');
  ASSERT_EQ(
      nodeNs->Run("tc class add dev " + dev +
                  " parent 1: classid 1:20 htb rate 10mbit ceil 10mbit burst 16k cburst 16k && "
                  "tc filter add dev " +
                  dev +
                  " parent 1: protocol ipv6 prio 1 u32 match ip6 protocol 6 0xff match ip6 sport 8443 0xffff "
                  "flowid 1:20"),
      0);
  const auto [code, out, err] = inClient({BinPath("korvane"), "port", "443;8443", "--families", "--to",
                                          "lab-dual", "--center", centerURL6(), "--dur", "2s", "--json"},
                                         120s);
  const Json rep = Json::parse(out, nullptr, false);
  ASSERT_TRUE(rep.is_object()) << out << err;
  std::printf("lab families:");
  for (const Json& t : rep["tests"])
    std::printf(" IPv%d TCP/%d %.1f Mbps;", t.value("family", 0), t.value("port", 0), t.value("mbps", 0.0));
  std::printf(" %s\n", rep["verdict"].value("title", "").c_str());
  EXPECT_EQ(code, 1) << err;
  const Json& v = rep["verdict"];
  EXPECT_EQ(v["kind"], "port_shaping") << v.dump();
  EXPECT_EQ(v["title"].get<std::string>().rfind("TCP/8443 在 IPv6 上被单独限速，IPv4 正常（", 0), 0u)
      << v.dump();
  ASSERT_EQ(rep["families"].size(), 2u);
  EXPECT_EQ(rep["families"][0]["family"], 4);
  EXPECT_EQ(rep["families"][0]["ip"], kDualNode4);
  EXPECT_EQ(rep["families"][0]["verdict"]["kind"], "ok") << rep["families"][0].dump();
  EXPECT_EQ(rep["families"][1]["family"], 6);
  EXPECT_EQ(rep["families"][1]["ip"], kDualNode6);
  EXPECT_EQ(rep["families"][1]["ping"]["family"], 6);
  // Each family kept its own rows: two first-round downloads each; the round
  // that confirms the singled-out port measures it on the family that shaped it.
  int perFamily[7] = {}, later[7] = {};
  for (const Json& t : rep["tests"]) {
    const int family = t.value("family", 0) == 6 ? 6 : 4;
    ++(t.value("round", 0) == 0 ? perFamily : later)[family];
  }
  EXPECT_EQ(perFamily[4], 2);
  EXPECT_EQ(perFamily[6], 2);
  EXPECT_EQ(later[4], 0) << "nothing to confirm over IPv4";
}

}  // namespace
}  // namespace korvane::testsupport
