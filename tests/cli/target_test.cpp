/*
 * Checks how a command-line argument or a registered node becomes the target of a run.
 * looksLikeHost tells a host from a node ID, hostTarget and nodeTarget build the target for either
 * case, and dialAddress then settles the single address to dial. Name lookup and the route check
 * are passed in as functions, so no test here depends on the machine's resolver or its IPv6 route.
 */
#include "cmd/korvane/target.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/net_address.h"

namespace korvane::cli {
namespace {

// A dot, a valid IP literal or the exact word localhost makes a host. The match is case-sensitive,
// and a colon alone is not enough: "abc:def" is no address, so it is refused.
TEST(Target, LooksLikeHost) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"127.0.0.1", true},   {"::1", true},          {"fe80::1%eth0", true},
      {"2001:db8::5", true}, {"node.example", true}, {"localhost", true},
      {"kr-01", false},      {"LOCALHOST", false},   {"", false},
      {"abc:def", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(looksLikeHost(c.text), c.want);
  }
}

TEST(Target, HostIsDialledAsGivenAndIsItsOwnID) {
  const target t = hostTarget("198.18.0.2");
  EXPECT_EQ(t.dialHost, "198.18.0.2");
  EXPECT_EQ(t.node.ID, "198.18.0.2");
  EXPECT_EQ(t.node.Host, "198.18.0.2");
  EXPECT_TRUE(t.node.Name.empty() && t.node.Region.empty() && t.node.Mode.empty() && t.webHost.empty());
  EXPECT_TRUE(t.reserved.empty());
  EXPECT_EQ(t.control, 0);
}

// The web host is carried over only while WebReady is set. Reserved accepts commas, semicolons and
// blanks as separators and inclusive ranges, so "25-27" gives 25, 26 and 27. One bad item discards
// the entire list: "22,abc" does not even keep 22.
TEST(FindNode, TargetOfAFoundNode) {
  report::Node n;
  n.ID = "kr-01";
  n.Host = "198.18.0.7";
  n.Name = "首尔";
  n.Region = "KR";
  n.Mode = "capture";
  n.Control = 8443;
  n.WebHost = "kr-01.example";
  struct Case {
    const char* name;
    bool webReady;
    const char* reserved;
    std::set<int> wantReserved;
    const char* wantWeb;
  } cases[] = {
      {"web front ready", true, "22,3389", {22, 3389}, "kr-01.example"},
      {"web host not ready yet", false, "", {}, ""},
      {"reserved ranges and separators", true, "22; 25-27 3389", {22, 25, 26, 27, 3389}, "kr-01.example"},
      {"a malformed reserved list reserves nothing", true, "22,abc", {}, "kr-01.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same node serves all the cases, so both varying fields must be set on every pass.
    n.WebReady = c.webReady;
    n.Reserved = c.reserved;
    const target t = nodeTarget(n);
    EXPECT_EQ(t.dialHost, "198.18.0.7");
    EXPECT_EQ(t.node, (report::NodeInfo{"kr-01", "首尔", "KR", "198.18.0.7", "capture"}));
    EXPECT_EQ(t.control, 8443);
    EXPECT_EQ(t.webHost, c.wantWeb);
    EXPECT_EQ(t.reserved, c.wantReserved);
  }
}

// Every test of a run dials the one address chosen here: of the family -4 or
// -6 forces, else host6 when routable, else the resolver's first.
TEST(Target, TheRunDialsOneAddress) {
  const measure::AddressLookup lookup =
      [](const std::string& host) -> std::expected<std::vector<std::string>, base::Error> {
    // An IP literal resolves to itself, which lets listed nodes pass through the same lookup as
    // names.
    if (base::AddressFamily(host) != 0) return std::vector<std::string>{host};
    if (host == "dual.example") return std::vector<std::string>{"2001:db8::5", "198.51.100.5"};
    if (host == "v4.example") return std::vector<std::string>{"198.51.100.6"};
    return std::unexpected(base::Error("lookup " + host + ": Name or service not known"));
  };
  report::Node listed{.ID = "kr-01", .Host = "198.18.0.7", .Host6 = "2001:db8::7"};
  report::Node v4only{.ID = "jp-02", .Host = "198.18.0.8"};
  struct Case {
    const char* name;
    target t;
    int family;
    bool routable;
    std::string dial;  // or the error
    int dialFamily;
    // Empty marks a case that must fail; dial then holds the expected message.
    std::string reportHost;
  } cases[] = {
      {"a name with both: the resolver's first", hostTarget("dual.example"), 0, true, "2001:db8::5", 6,
       "dual.example"},
      {"a name with both, -4", hostTarget("dual.example"), 4, true, "198.51.100.5", 4, "dual.example"},
      {"an IPv4-only name, -6", hostTarget("v4.example"), 6, true,
       "解析 \"v4.example\" 失败: measure: 没有解析到 IPv6 地址", 0, ""},
      {"a name that does not resolve is dialled by name", hostTarget("gone.example"), 0, true, "gone.example",
       0, "gone.example"},
      {"a listed node with host6 and a route to it", nodeTarget(listed), 0, true, "2001:db8::7", 6,
       "2001:db8::7"},
      {"a listed node with host6 but no route", nodeTarget(listed), 0, false, "198.18.0.7", 4, "198.18.0.7"},
      {"a listed node, -4", nodeTarget(listed), 4, true, "198.18.0.7", 4, "198.18.0.7"},
      {"a listed node without host6, -6", nodeTarget(v4only), 6, true,
       "节点 jp-02 没有可用的 IPv6 地址：measure: 没有解析到 IPv6 地址", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool routable = c.routable;
    // The route check gives one answer for any address, so a case decides it with a single flag. A
    // failed lookup is not an error when no family is forced: gone.example is dialled by name with
    // family 0, meaning unknown.
    const auto got = dialAddress(c.t, c.family, lookup, [routable](const std::string&) { return routable; });
    if (c.reportHost.empty()) {
      // Must stop the test on failure, because reading error() from a result that holds a value is
      // undefined.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.dial);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->dialHost, c.dial);
    EXPECT_EQ(got->family, c.dialFamily);
    // For a name, the report keeps the name while dialHost holds the resolved address; for a
    // listed node it takes the address actually chosen, so host6 replaces Host.
    EXPECT_EQ(got->node.Host, c.reportHost) << "the report names what was measured";
  }
}

}  // namespace
}  // namespace korvane::cli
