/*
 * Checks the lookup of a single node: findNode returns the first node whose folded ID matches, or
 * an error that says whether the ID is unknown, the node is offline or it has no address. Ages
 * count back from a fixed kNow.
 */
#include "directory/nodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::directory {
namespace {

// This is 2027-01-15T08:00:00Z; less 90 s it gives the 07:58:30 in the refusal of us-03.
const base::Time kNow = base::Time::FromUnix(1'800'000'000);

report::Node node(const char* id, int ageSeconds, const char* host = "198.18.0.7") {
  report::Node n;
  n.ID = id;
  n.Host = host;
  n.LastSeen = base::Time::FromUnix(kNow.UnixSeconds() - ageSeconds).UTC();
  return n;
}

TEST(FindNode, LooksUpByFoldedIDAndRefusesWhatCannotBeUsed) {
  // kr-01 is there twice with different hosts, which is how the test tells the first match from
  // the later one.
  const std::vector<report::Node> nodes = {node("kr-01", 5),     node("jp-02", 89), node("us-03", 90),
                                           node("sg-04", 1, ""), node("Straße", 0), node("kr-01", 0, "x")};
  struct Case {
    const char* id;
    const char* host;   // of the node found; empty when refused
    const char* error;  // the refusal
  } cases[] = {
      {"kr-01", "198.18.0.7", ""},
      {"KR-01", "198.18.0.7", ""},  // the first match in the center's order
      {"jp-02", "198.18.0.7", ""},  // 89 s: still online
      {"us-03", "", "节点 us-03 已失联（最后心跳 2027-01-15T07:58:30Z）"},  // exactly 90 s
      {"sg-04", "", "节点 sg-04 没有对外地址"},
      {"STRASSE", "", "中心里没有节点 \"STRASSE\""},
      {"STRA\u1E9EE", "198.18.0.7", ""},
      {"xx-99", "", "中心里没有节点 \"xx-99\""},
      {"a\tb", "", "中心里没有节点 \"a\\tb\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto got = findNode(nodes, c.id, kNow);
    // An empty error column means the lookup must succeed; refusals end in this branch, before got
    // is dereferenced.
    if (*c.error != '\0') {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->Host, c.host);
  }
  EXPECT_FALSE(findNode({}, "kr-01", kNow).has_value());
}

}  // namespace
}  // namespace korvane::directory
