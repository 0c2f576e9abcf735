/*
 * Checks how request targets are split and matched to routes. SplitPath turns a target into a
 * decoded path and its segments; Router::Find takes the method with those segments and gives back
 * a route, a 404, or a 405 with the methods that path does accept. The handlers are empty
 * placeholders, since only the choice of route, its parameters and its body limit matter here.
 */
#include <gtest/gtest.h>

#include "center/router.h"

namespace korvane::center {
namespace {

namespace asio = boost::asio;

Handler tagged() {
  return [](Exchange&) -> asio::awaitable<void> { co_return; };
}

Router table() {
  Router r;
  r.Handle("GET /", tagged());
  r.Handle("GET /reports", tagged());
  r.Handle("GET /r/{short}", tagged());
  r.Handle("POST /api/reports", tagged(), 8 << 20);
  r.Handle("GET /api/reports", tagged());
  r.Handle("POST /api/reports/{short}/email", tagged());
  r.Handle("POST /api/nodes/register", tagged(), 64 << 10);
  return r;
}

TEST(Router, MatchesMethodPathAndWildcards) {
  struct Case {
    const char* method;
    const char* target;
    int status;  // 0: a route answers
    const char* allow;
    const char* shortValue;
  };
  // A GET route also answers HEAD, so Allow lists both. DELETE on /api/reports shows the GET and
  // POST routes of one path merged into a single sorted list. A wildcard needs a non-empty
  // segment, which makes /r/ a 404.
  const Case cases[] = {
      {"GET", "/", 0, "", ""},
      {"HEAD", "/", 0, "", ""},
      {"GET", "/reports", 0, "", ""},
      {"HEAD", "/reports", 0, "", ""},
      {"POST", "/reports", 405, "GET, HEAD", ""},
      {"GET", "/reports/", 404, "", ""},
      {"GET", "/r/3FA9C0", 0, "", "3FA9C0"},
      {"GET", "/r/3fa9c0.json?x=1", 0, "", "3fa9c0.json"},
      {"GET", "/r/", 404, "", ""},
      {"GET", "/r/ABC/extra", 404, "", ""},
      {"GET", "/r/a%2Fb", 0, "", "a/b"},  // an encoded slash stays inside its segment
      {"GET", "/r/%2e%2e", 0, "", ".."},
      {"DELETE", "/api/reports", 405, "GET, HEAD, POST", ""},
      {"POST", "/api/reports/3FA9C0/email", 0, "", "3FA9C0"},
      {"GET", "/api/reports/3FA9C0/email", 405, "POST", ""},
      {"GET", "/nothing", 404, "", ""},
      {"GET", "/index.html", 404, "", ""},
  };
  const Router r = table();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    std::string path;
    std::vector<std::string> segments;
    ASSERT_TRUE(SplitPath(c.target, path, segments));
    const Match m = r.Find(c.method, segments);
    EXPECT_EQ(m.status, c.status);
    EXPECT_EQ(m.route != nullptr, c.status == 0);
    EXPECT_EQ(m.allow, c.allow);
    auto it = m.params.find("short");
    EXPECT_EQ(it == m.params.end() ? "" : it->second, c.shortValue);
  }
}

TEST(Router, RoutesCarryTheirBodyLimits) {
  const Router r = table();
  std::string path;
  std::vector<std::string> segments;
  ASSERT_TRUE(SplitPath("/api/reports", path, segments));
  // The limit belongs to method and path together: POST allows 8 << 20 = 8388608 bytes here, while
  // GET on the same path keeps the default.
  EXPECT_EQ(r.Find("POST", segments).route->bodyLimit, size_t{8 << 20});
  EXPECT_EQ(r.Find("GET", segments).route->bodyLimit, kDefaultBodyLimit);
}

TEST(Router, SplitPathDecodesAndRefusesBadTargets) {
  std::string path;
  std::vector<std::string> segments;
  ASSERT_TRUE(SplitPath("/r/%E6%8A%A5%E5%91%8A?q=1", path, segments));
  EXPECT_EQ(path, "/r/报告");
  EXPECT_EQ(segments, (std::vector<std::string>{"r", "报告"}));
  // In order: empty, no leading slash, a full URL, a broken percent escape, and a bare asterisk.
  for (const char* bad : {"", "r/abc", "http://example.com/", "/r/%zz", "*"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(SplitPath(bad, path, segments));
  }
}

}  // namespace
}  // namespace korvane::center
