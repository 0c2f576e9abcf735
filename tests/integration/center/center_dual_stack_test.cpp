// IPv4 peers of a dual-stack listener are shown as IPv4 wherever the center
// reads a peer address.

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

}  // namespace
}  // namespace korvane::testsupport
