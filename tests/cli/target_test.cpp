#include "cmd/korvane/target.h"

#include <gtest/gtest.h>

#include <set>

namespace korvane::cli {
namespace {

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

}  // namespace
}  // namespace korvane::cli
