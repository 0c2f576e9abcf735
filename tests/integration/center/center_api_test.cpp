/*
 * Sends requests to a running center and checks routing, refusal of bad input, report privacy,
 * publishing limits, request logging, restart and shutdown. Requests go over real HTTP, and their
 * effects are then looked for in the public lists, the reports directory and the center's log.
 * Tests that expect a refusal also check that nothing was stored or registered, since an error
 * status alone would not show that.
 */
#include <signal.h>

#include <thread>

#include "center_fixture.h"
#include "support/sockets.h"

namespace korvane::testsupport {
namespace {

// Counts the direct entries of a directory, of whatever kind. A missing directory throws, so a
// count of zero means that it exists and is empty.
size_t filesIn(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST_F(CenterTest, RoutesAndConventionsOverTheWire) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;   // exact body, or nullptr to skip
    const char* allow;  // expected Allow header, or nullptr
  };
  const Case cases[] = {
      {"GET", "/reports", 200, nullptr, nullptr},
      {"HEAD", "/reports", 200, "", nullptr},
      {"POST", "/reports", 405, "Method Not Allowed\n", "GET, HEAD"},
      {"GET", "/reports/", 404, "404 page not found\n", nullptr},
      {"GET", "/r/ABC/extra", 404, "404 page not found\n", nullptr},
      {"GET", "/nope", 404, "404 page not found\n", nullptr},
      {"GET", "/api/web/ping", 200, ".", nullptr},
      {"GET", "/api/web/whoami", 200, "{\"ip\":\"127.0.0.1\"}\n", nullptr},
      {"GET", "/api/reports", 200, "[]\n", nullptr},
      {"GET", "/api/nodes", 200, "[]\n", nullptr},
      {"DELETE", "/api/nodes", 405, nullptr, "GET, HEAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const base::HttpResponse res = Http(c.method, url(c.path));
    EXPECT_EQ(res.status, c.status);
    if (c.body) {
      EXPECT_EQ(res.body, c.body);
    }
    if (c.allow) {
      EXPECT_EQ(res.Header("Allow"), c.allow);
    }
  }
  const base::HttpResponse logo = Http("GET", url("/logo.svg"));
  EXPECT_EQ(logo.Header("Content-Type"), "image/svg+xml");
  EXPECT_NE(logo.body.find("<title>korvane</title>"), std::string::npos);
  EXPECT_TRUE(center->WaitForLog("GET /api/reports "));
  // The ping was requested before /api/reports, and that later request is already in the log, so a
  // line for the ping would have been there by now.
  EXPECT_EQ(center->Stderr().find("/api/web/ping"), std::string::npos);
}

TEST_F(CenterTest, BadInputIsRefusedAndNothingIsStored) {
  struct Case {
    const char* name;
    std::string body;
    const char* error;
  };
  // Each body breaks a different rule. The first holds 8,388,618 letters, ten more than 8 MiB
  // before its JSON wrapping is counted; the second nests 100,000 arrays against a limit of 64;
  // the last claims port 8443 while its measurement was made on 8080.
  const Case cases[] = {
      {"over 8 MiB", "{\"title\":\"" + std::string((8 << 20) + 10, 'a') + "\"}", "JSON 解析失败: "},
      {"nesting bomb", std::string(100000, '['), "JSON 解析失败: json: nesting deeper than 64 levels"},
      {"1e300 as a port", R"({"tests":[{"port":1e300,"reach":"ok"}]})", "JSON 解析失败: "},
      {"wrong schema of the document", R"({"tests":{"port":443}})", "JSON 解析失败: "},
      {"mismatching observed port", ReportJSON(true, 8443, 8080),
       "report: 端口 8443 的测量实际落在 8080 上，拒绝发布"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::HttpResponse res =
        Http("POST", url("/api/reports"), c.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(res.status, 400);
    const base::Json j = base::Json::parse(res.body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << res.body;
    // Only the beginning is compared, so rows that give just the general prefix don't depend on
    // the parser's wording.
    EXPECT_TRUE(std::string(j["error"]).starts_with(c.error)) << j["error"];
  }
  // These IDs hold dots, slashes and backslashes, plain or percent-encoded ("%2e" is a dot, "%2F"
  // a slash, "%5C" a backslash). They must all get the ordinary answer for an unknown report and
  // not reach a file outside the reports directory.
  for (const char* path : {"/r/a.b", "/r/..", "/r/%2e%2e", "/r/..%2F..%2Fnodes", "/r/a%2Fb", "/r/..%5Cx",
                           "/r/%2E%2E%2Fnodes.json", "/r/nodes"}) {
    SCOPED_TRACE(path);
    const base::HttpResponse res = Http("GET", url(path));
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, "报告不存在\n");
  }
  EXPECT_EQ(filesIn(data / "reports"), 0u);
  EXPECT_TRUE(listedShorts().empty());
  // Still serving after all that.
  EXPECT_EQ(Http("GET", url("/api/web/ping")).body, ".");
}

TEST_F(CenterTest, PrivateReportsAreReachableByTheirLinkButNotListed) {
  const base::Json pub = base::Json::parse(Http("POST", url("/api/reports"), ReportJSON(true)).body);
  const base::Json priv = base::Json::parse(Http("POST", url("/api/reports"), ReportJSON(false)).body);
  const std::string privShort = priv["short"];
  EXPECT_EQ(listedShorts(), std::vector<std::string>{std::string(pub["short"])});
  // The returned URL is used as it stands because it carries more than the short ID, which the
  // next check shows is not enough.
  EXPECT_EQ(Http("GET", url(priv["url"])).status, 200);
  EXPECT_EQ(Http("GET", url("/r/" + privShort)).status, 404) << "the short ID alone opens nothing";
  EXPECT_EQ(Http("GET", url("/reports")).body.find(privShort), std::string::npos);
}

// A path can hold any byte once decoded; its log line stays one line.
TEST_F(CenterTest, RequestLogLinesCannotBeForged) {
  EXPECT_EQ(Http("GET", url("/r/%0A2026/01/01%2000:00:00%20POST%20/api/forged%201ms")).status, 404);
  // The encoded spaces are logged decoded, but the newline stays as "%0A", so the made-up entry
  // remains inside the real request's line.
  ASSERT_TRUE(center->WaitForLog("GET /r/%0A2026/01/01 00:00:00 POST /api/forged 1ms"));
  EXPECT_EQ(center->Stderr().find("\n2026/01/01 00:00:00 POST /api/forged"), std::string::npos);
}

// Allows three posts a minute, few enough for one test to reach the limit.
class CenterPublishBounds : public CenterTest {
 protected:
  std::vector<std::string> centerArgs() const override {
    return {"--token", token, "--publish-per-min", "3"};
  }
};

// Anonymous posts: long texts are cut, lists past what a client makes are
// refused, and one address publishes only so many reports a minute.
TEST_F(CenterPublishBounds, PostsAreCutCheckedAndLimited) {
  const auto post = [this](const std::string& body) {
    return Http("POST", url("/api/reports"), body, {{"Content-Type", "application/json"}});
  };
  std::string big = ReportJSON(true);
  // Swaps the title for 3 MiB of text. That is below the 8 MiB body limit, so the post is accepted
  // and the title is cut to 300 characters; the small file size further down shows that the cut
  // happens before storing.
  big.replace(big.find("端口深测"), std::string("端口深测").size(), std::string(3 << 20, 'T'));
  const base::HttpResponse cut = post(big);
  ASSERT_EQ(cut.status, 200) << cut.body.substr(0, 200);
  const base::Json listed = getJSON("/api/reports");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["title"], std::string(300, 'T'));
  EXPECT_LT(fs::file_size(data / "reports" / (std::string(listed[0]["short"]) + ".json")), 8192u);

  // One empty test to start with and 2 * 65536 = 131072 more make 131073, exactly one over the
  // limit.
  std::string tests = R"({"tests":[{})";
  for (int i = 0; i < 2 * 65536; ++i) tests += ",{}";
  const base::HttpResponse many = post(tests + "]}");
  EXPECT_EQ(many.status, 400);
  EXPECT_EQ(base::Json::parse(many.body, nullptr, false).value("error", ""),
            "report: tests 有 131073 项，超出上限 131072 项");

  EXPECT_EQ(post(ReportJSON(true)).status, 200);  // the third post of this minute
  // The post refused with 400 used up a place as well: 200, 400 and 200 make three, so this fourth
  // one gets 429, and only two reports are listed.
  const base::HttpResponse refused = post(ReportJSON(true));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.Header("Retry-After"), "60");
  EXPECT_EQ(listedShorts().size(), 2u);
}

TEST_F(CenterTest, ARestartKeepsReportsAndNodes) {
  const base::Json posted = base::Json::parse(Http("POST", url("/api/reports"), ReportJSON()).body);
  // The registration names no host, so the address expected after the restart is the one the
  // request came from.
  const auto reg = Http("POST", url("/api/nodes/register"), R"({"id":"it-01","name":"测试"})",
                        {{"X-Korvane-Token", token}});
  ASSERT_EQ(reg.status, 200);
  RestartCenter();
  EXPECT_EQ(listedShorts(), std::vector<std::string>{std::string(posted["short"])});
  const base::Json nodes = getJSON("/api/nodes");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]["id"], "it-01");
  EXPECT_EQ(nodes[0]["host"], "127.0.0.1");
  EXPECT_TRUE(center->WaitForLog("已有报告 1 份"));
}

TEST_F(CenterTest, WrongTokenIsForbidden) {
  const auto res =
      Http("POST", url("/api/nodes/register"), R"({"id":"it-01"})", {{"X-Korvane-Token", "guess"}});
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.body, "forbidden\n");
  EXPECT_EQ(getJSON("/api/nodes").size(), 0u);
}

TEST_F(CenterTest, StopsGracefullyWithAnIdleConnectionOpen) {
  // Opened but never written to, and held until the test ends, so the center has a connection that
  // will not finish by itself.
  Fd idle = TcpConnect("127.0.0.1", port);
  ASSERT_TRUE(idle);
  const auto start = std::chrono::steady_clock::now();
  kill(center->Pid(), SIGTERM);
  // The wait is longer than the two seconds allowed below, so a slow but proper stop still yields
  // its exit code and is reported as slow rather than as a hang.
  const auto code = center->Wait(std::chrono::seconds(6));
  ASSERT_TRUE(code.has_value()) << center->Stderr();
  EXPECT_EQ(*code, 0) << center->Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << center->Stderr();
}

}  // namespace
}  // namespace korvane::testsupport
