// IPv4 peers of a dual-stack listener are shown as IPv4 wherever the center
// reads a peer address.

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "center_fixture.h"

namespace korvane::testsupport {
namespace {

// ":port" listens on every address, IPv4 peers arriving as ::ffff:a.b.c.d.
class DualStackCenter : public CenterTest {
 protected:
  std::string listenAddr() const override { return ":" + std::to_string(port); }
};

TEST_F(DualStackCenter, PeerAddressesAreShownAsTheirOwnFamily) {
  int n = 0;
  for (const std::string host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    const std::string origin = "http://" + (host.find(':') == std::string::npos ? host : "[" + host + "]") +
                               ":" + std::to_string(port);
    const base::HttpResponse who = Http("GET", origin + "/api/web/whoami");
    EXPECT_EQ(base::Json::parse(who.body, nullptr, false)["ip"], host);

    const std::string id = "dual-" + std::to_string(++n);
    const base::HttpResponse reg = Http("POST", origin + "/api/nodes/register", R"({"id":")" + id + R"("})",
                                        {{"X-Korvane-Token", token}});
    EXPECT_EQ(base::Json::parse(reg.body, nullptr, false)["host"], host);
    for (const auto& node : getJSON("/api/nodes")) {
      if (node["id"] == id) {
        EXPECT_EQ(node["host"], host);
      }
    }

    const base::Json posted =
        base::Json::parse(Http("POST", origin + "/api/reports", ReportJSON()).body, nullptr, false);
    const base::Json stored = getJSON("/r/" + std::string(posted.value("short", "")) + ".json");
    EXPECT_EQ(stored["egress"]["ip"], host);
  }
}

// Whether `name` resolves to an address of each family, as the node's own
// resolver would see it.
bool resolvesToBoth(const char* name) {
  addrinfo hints{}, *res = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(name, "80", &hints, &res) != 0) return false;
  bool v4 = false, v6 = false;
  for (const addrinfo* a = res; a; a = a->ai_next) {
    v4 = v4 || a->ai_family == AF_INET;
    v6 = v6 || a->ai_family == AF_INET6;
  }
  freeaddrinfo(res);
  return v4 && v6;
}

// A node registers over each family it can reach the center by; the center
// lists the address it saw over IPv6 beside the IPv4 one.
TEST_F(DualStackCenter, ANodeRegisteringOverIPv6IsListedWithBothAddresses) {
  struct Case {
    const char* name;
    std::string centerHost;          // how the node names the center
    std::vector<std::string> extra;  // node options
  };
  const Case cases[] = {
      {"over IPv6 only, IPv4 address named", "[::1]", {"--host", "127.0.0.1"}},
      {"over both families, nothing named", "localhost", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.centerHost == "localhost" && !resolvesToBoth("localhost")) {
      std::printf("skipped: localhost does not resolve to both 127.0.0.1 and ::1 here\n");
      continue;
    }
    const int nodePort = FreePort();
    std::vector<std::string> argv = {BinPath("korvaned"),
                                     "--id",
                                     "dual-node",
                                     "--bind",
                                     "127.0.0.1",
                                     "--ports",
                                     std::to_string(nodePort),
                                     "--iperf3",
                                     "",
                                     "--center",
                                     "http://" + c.centerHost + ":" + std::to_string(port),
                                     "--token",
                                     token};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    Process node(argv);
    base::Json listed;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until && !listed.contains("host6")) {
      for (const auto& n : getJSON("/api/nodes"))
        if (n["id"] == "dual-node") listed = n;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(listed.value("host", ""), "127.0.0.1") << listed.dump() << node.Stderr();
    EXPECT_EQ(listed.value("host6", ""), "::1") << listed.dump() << node.Stderr();
    EXPECT_EQ(listed.value("online", false), true);
    // The client's list shows both addresses.
    Process nodes({BinPath("korvane"), "nodes", "--center", base(), "--no-color"});
    ASSERT_TRUE(nodes.Wait(std::chrono::seconds(20)).has_value());
    EXPECT_NE(nodes.Stdout().find("在线  127.0.0.1 · ::1\n"), std::string::npos) << nodes.Stdout();
    node.Stop();
  }
}

}  // namespace
}  // namespace korvane::testsupport
