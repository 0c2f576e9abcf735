/*
 * Checks the node list in both its forms, an aligned table and one line of JSON. Each call
 * receives the current time as an argument, and a node's status comes from the gap between that
 * time and its LastSeen.
 */
#include "console/node_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/color.h"
#include "report/registry.h"

namespace korvane::console {
namespace {

// Fixed, so the ages below cannot drift: 5 seconds is online and 90 is offline.
const base::Time kNow = base::Time::FromUnix(1'800'000'000);

// A node last heard from `ageSeconds` before kNow.
report::Node node(const char* id, int ageSeconds) {
  return {.ID = id,
          .Host = "198.18.0.7",
          .LastSeen = base::Time::FromUnix(kNow.UnixSeconds() - ageSeconds).UTC()};
}

TEST(NodesCommand, Output) {
  SetColorEnabled(false);
  report::Node a = node("kr-01", 5);
  a.Name = "首尔";
  a.Mode = "range";
  a.Ports = "1000-2000,3000-4000,50";  // 22 bytes: whole
  report::Node b = node("jp-02", 90);
  b.Name = "东京";
  b.Mode = "capture";
  b.Ports = "1000-2000,3000-4000,500";  // 23 bytes: 21 and "…"
  b.Host6 = "2001:db8::7";
  report::Node c = node("v6-03", 5);
  c.Host = c.Host6 = "2001:db8::8";  // an IPv6-only node is listed once
  const std::string table = nodesOutput({a, b, c}, false, kNow);
  EXPECT_EQ(table,
            "ID         名称           模式         端口                     状态  地址\n"
            "kr-01      首尔           range      1000-2000,3000-4000,50 在线  198.18.0.7\n"
            "jp-02      东京           capture    1000-2000,3000-4000,5… 离线  198.18.0.7 · 2001:db8::7\n"
            "v6-03                                                     在线  2001:db8::8\n");
  EXPECT_EQ(nodesOutput({}, false, kNow), "中心里还没有节点。启动 korvaned 时带上 --center 即可自动注册。\n");
  // With no nodes JSON stays a valid empty array, where the table form prints advice for a person.
  EXPECT_EQ(nodesOutput({}, true, kNow), "[]\n");
  const std::string json = nodesOutput({a, b}, true, kNow);
  ASSERT_EQ(json.find('\n'), json.size() - 1) << json;  // one line
  const auto parsed = report::DecodeNodes(json);
  ASSERT_TRUE(parsed.has_value());
  // Decoding must give back equal nodes, so shortening is for the table only: the 23-byte port
  // list of jp-02 survives whole here.
  EXPECT_EQ(*parsed, (std::vector<report::Node>{a, b}));
}

}  // namespace
}  // namespace korvane::console
