/*
 * Checks how a command-line word is told apart as a host or a node ID, and what target is built
 * from a bare host. Such a target uses the given text as its dial address, ID and host, with the
 * descriptive fields empty.
 */
#include "cmd/korvane/target.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvane::cli
