/*
 * Checks the node record in its JSON form and its online test. fullNode supplies a filled record
 * that the exact-text and round-trip tests share. Encoding is compared byte for byte, decoding is
 * checked by value and by error message, and Online is given a fixed current time so that the
 * result doesn't depend on the clock.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "report/node.h"

namespace korvane::report {
namespace {

// Host6 is left empty, so the expected text has no host6 key; the tests add it where they need it.
// The time has 5 ns and a Beijing offset, which forces nine decimals and +08:00 into the output.
Node fullNode() {
  return {.ID = "kr-01",
          .Name = "首尔 1",
          .Region = "kr",
          .Host = "198.18.0.1",
          .Mode = "capture",
          .Ports = "1-65535",
          .Version = "korvaned v1.2.3",
          .Reserved = "22",
          .Control = 8443,
          .WebHost = "kr-01.example",
          .WebPort = 443,
          .WebReady = true,
          .MaxMbps = 1000.5,
          .Busy = true,
          .Waiting = 2,
          .LastSeen = base::Time::FromCivil({2026, 3, 14, 9, 30, 5, 5}, base::kBeijingOffsetSeconds)};
}

TEST(NodeJson, ExactText) {
  struct Case {
    const char* name;
    Node node;
    const char* want;
  };
  // Unset text such as name or mode is still written, as are busy and last_seen, whose zero value
  // is the first instant of year 1. Keys such as host6, control and waiting vanish at zero. In the
  // last case each of the two bad bytes becomes its own replacement character, EF BF BD; that text
  // is an ordinary literal because raw strings don't read \x escapes.
  const Case cases[] = {
      {"every key", fullNode(),
       R"({"id":"kr-01","name":"首尔 1","region":"kr","host":"198.18.0.1","mode":"capture","ports":"1-65535",)"
       R"("version":"korvaned v1.2.3","reserved":"22","control":8443,"web_host":"kr-01.example","web_port":443,)"
       R"("web_ready":true,"max_mbps":1000.5,"busy":true,"waiting":2,"last_seen":"2026-03-14T09:30:05.000000005+08:00"})"},
      {"bare node", Node{},
       R"({"id":"","name":"","region":"","host":"","mode":"","ports":"","version":"","busy":false,)"
       R"("last_seen":"0001-01-01T00:00:00Z"})"},
      {"an IPv6 address beside the IPv4 one, right after it",
       Node{.ID = "kr-02", .Host = "198.18.0.1", .Host6 = "2001:db8::1"},
       R"({"id":"kr-02","name":"","region":"","host":"198.18.0.1","host6":"2001:db8::1","mode":"","ports":"",)"
       R"("version":"","busy":false,"last_seen":"0001-01-01T00:00:00Z"})"},
      {"invalid UTF-8 is replaced, not thrown", Node{.ID = "kr\xff\xfe-01"},
       "{\"id\":\"kr\xEF\xBF\xBD\xEF\xBF\xBD-01\",\"name\":\"\",\"region\":\"\",\"host\":\"\",\"mode\":\"\","
       "\"ports\":\"\",\"version\":\"\",\"busy\":false,\"last_seen\":\"0001-01-01T00:00:00Z\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::DumpJson(ToJson(c.node)), c.want);
  }
}

// The node with invalid UTF-8 has no place here: its ID would come back with replacement
// characters and no longer match.
TEST(NodeJson, RoundTrip) {
  Node dual = fullNode();
  dual.Host6 = "2001:db8::1";
  for (const Node& want : {fullNode(), dual, Node{}}) {
    const std::string text = base::DumpJson(ToJson(want));
    SCOPED_TRACE(text);
    auto got = base::DecodeJson<Node>(text);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, want);
    // Encoding again catches a lost zone or fraction in last_seen, whatever equality on times
    // compares.
    EXPECT_EQ(base::DumpJson(ToJson(*got)), text);
  }
}

TEST(NodeJson, WrongKindsFail) {
  struct Case {
    const char* text;
    const char* mentions;
  };
  // Each text has a single key, so the reported field can only be that one. The numbers cover a
  // fraction and a value too large for an integer field.
  const Case cases[] = {
      {R"({"control":1.5})", "Node.control"},   {R"({"web_port":1e300})", "Node.web_port"},
      {R"({"busy":"no"})", "Node.busy"},        {R"({"max_mbps":"fast"})", "Node.max_mbps"},
      {R"({"last_seen":5})", "Node.last_seen"}, {R"({"id":["kr"]})", "Node.id"},
      {R"({"host6":6})", "Node.host6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = base::DecodeJson<Node>(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().Message().find(c.mentions), std::string::npos) << r.error().Message();
  }
}

TEST(Node, Online) {
  const base::Time now = base::Time::FromCivil({2026, 3, 14, 12, 0, 0, 0});
  struct Case {
    const char* name;
    base::Time lastSeen;
    bool want;
  };
  // The limit is exclusive: one nanosecond less than 90 s is online, and 90 s exactly is not. A
  // node never seen has a time some 2000 years back, more than a 64-bit count of nanoseconds can
  // hold, and must still come out offline. The zone of LastSeen must not matter, only the instant.
  const Case cases[] = {
      {"89 s ago", now.Add(std::chrono::seconds(-89)), true},
      {"just under 90 s ago", now.Add(std::chrono::nanoseconds(-89'999'999'999)), true},
      {"90 s ago", now.Add(std::chrono::seconds(-90)), false},
      {"an hour ago", now.Add(std::chrono::hours(-1)), false},
      {"never seen", base::Time{}, false},
      {"same instant in another zone", now.Beijing(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Node{.LastSeen = c.lastSeen}.Online(now), c.want);
  }
}

}  // namespace
}  // namespace korvane::report
