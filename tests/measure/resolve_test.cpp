/*
 * Checks how PickAddress settles on one address from a host, a separately listed IPv6 address and
 * a forced family. The lookup and the route check are passed in as functions, so FakeNet can stand
 * in for the resolver and the routing table and the table of cases does not depend on the
 * machine's network. The second test calls the real SystemLookup and HasRoute, but only with
 * literals, loopback and text that is no address.
 */
#include "measure/resolve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/net_address.h"

namespace korvane::measure {
namespace {

// A resolver that knows a few names, in the order a system resolver would
// give their addresses, and a machine with routes to some addresses only.
struct FakeNet {
  std::map<std::string, std::vector<std::string>> names = {
      {"dual.example", {"2001:db8::7", "198.51.100.7"}},
      {"dual-v4-first.example", {"198.51.100.7", "2001:db8::7"}},
      {"v4.example", {"198.51.100.8"}},
      {"v6.example", {"2001:db8::8"}},
  };
  // 2001:db8::9 has a route and 2001:db8::10 has none; the cases with a listed IPv6 address differ
  // by this pair.
  std::set<std::string> routes = {"2001:db8::7", "2001:db8::9"};

  // The returned function keeps a pointer to this object, which must outlive it. A literal is
  // answered with itself before the table is searched, so only names can fail.
  AddressLookup lookup() const {
    return [this](const std::string& host) -> std::expected<std::vector<std::string>, base::Error> {
      if (base::AddressFamily(host) != 0) return std::vector<std::string>{host};
      const auto it = names.find(host);
      if (it == names.end())
        return std::unexpected(base::Error("lookup " + host + ": Name or service not known"));
      return it->second;
    };
  }
  RouteCheck routable() const {
    return [this](const std::string& a) { return routes.contains(a); };
  }
};

TEST(PickAddress, FamilyForcedOrAsTheNodeAndResolverGiveIt) {
  struct Case {
    const char* name;
    std::string host, host6;
    int family;
    std::string want;  // the address, or the error's text
    bool ok;
  };
  const std::string no4 = "measure: 没有解析到 IPv4 地址", no6 = "measure: 没有解析到 IPv6 地址";
  const Case cases[] = {
      {"IPv4 literal", "198.18.0.1", "", 0, "198.18.0.1", true},
      {"IPv4 literal, -4", "198.18.0.1", "", 4, "198.18.0.1", true},
      {"IPv4 literal, -6", "198.18.0.1", "", 6, no6, false},
      {"IPv6 literal", "fd00::1", "", 0, "fd00::1", true},
      {"IPv6 literal, -4", "fd00::1", "", 4, no4, false},
      {"IPv4-mapped literal is IPv4", "::ffff:198.18.0.1", "", 4, "::ffff:198.18.0.1", true},
      {"name with both: the resolver's first", "dual.example", "", 0, "2001:db8::7", true},
      {"name with both, IPv4 ordered first", "dual-v4-first.example", "", 0, "198.51.100.7", true},
      {"name with both, -4", "dual.example", "", 4, "198.51.100.7", true},
      {"name with both, -6", "dual-v4-first.example", "", 6, "2001:db8::7", true},
      {"IPv4-only name, -6", "v4.example", "", 6, no6, false},
      {"IPv6-only name", "v6.example", "", 0, "2001:db8::8", true},
      {"IPv6-only name, -4", "v6.example", "", 4, no4, false},
      {"listed IPv6 beside IPv4, routable", "198.51.100.9", "2001:db8::9", 0, "2001:db8::9", true},
      {"listed IPv6 beside IPv4, no route", "198.51.100.9", "2001:db8::10", 0, "198.51.100.9", true},
      {"listed IPv6 beside IPv4, -4", "198.51.100.9", "2001:db8::9", 4, "198.51.100.9", true},
      {"listed IPv6 beside IPv4, -6 without a route", "198.51.100.9", "2001:db8::10", 6, "2001:db8::10",
       true},
      {"listed host6 that is no IPv6 address is not used", "198.51.100.9", "198.51.100.10", 6, no6, false},
      {"unknown name, listed IPv6", "gone.example", "2001:db8::10", 0, "2001:db8::10", true},
      {"unknown name, listed IPv6, -4", "gone.example", "2001:db8::10", 4,
       "lookup gone.example: Name or service not known", false},
      {"unknown name", "gone.example", "", 0, "lookup gone.example: Name or service not known", false},
  };
  const FakeNet net;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = PickAddress(c.host, c.host6, c.family, net.lookup(), net.routable());
    // The kind of outcome is asserted first, because want holds an address or an error text and
    // the next check compares plain strings.
    ASSERT_EQ(got.has_value(), c.ok) << (got ? *got : got.error().Message());
    EXPECT_EQ(got ? *got : got.error().Message(), c.want);
  }
}

TEST(SystemLookup, ALiteralStandsForItselfAndLoopbackHasARoute) {
  // The last literal has a zone suffix, which must survive: a link-local address cannot be dialled
  // without its interface.
  for (const std::string literal : {"127.0.0.1", "::1", "fe80::1%lo"}) {
    SCOPED_TRACE(literal);
    const auto got = SystemLookup(literal);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, std::vector<std::string>{literal});
  }
  EXPECT_TRUE(HasRoute("127.0.0.1"));
  // Text that does not parse as an address means no route, not an error.
  EXPECT_FALSE(HasRoute("not an address"));
  const auto local = SystemLookup("localhost");
  ASSERT_TRUE(local.has_value()) << local.error().Message();
  EXPECT_NE(std::find(local->begin(), local->end(), "127.0.0.1"), local->end());
}

}  // namespace
}  // namespace korvane::measure
