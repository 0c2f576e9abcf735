/*
 * Checks that text taken from a report or a request header reaches the HTML pages only in escaped
 * form, and that the small fixed endpoints answer with the right bodies and headers. One report
 * stuffed with markup is rendered directly, then stored and read through the list and page
 * handlers. A scan of the embedded templates backs this up by requiring the escaping directive in
 * each HTML file.
 */
#include <regex>

#include <gtest/gtest.h>

#include "center/embedded.h"
#include "fixture.h"

namespace korvane::center {
namespace {

using testing::CenterFixture;

class Pages : public CenterFixture {};

constexpr const char* kScript = "<script>alert(1)</script>";
// The leading quote and bracket would close a quoted attribute and its tag, so this string tests
// attribute values as well as element text.
constexpr const char* kImg = "\"><img src=x onerror=alert(2)>";

// The ID stays well formed because the store and the links depend on it, and the report is public
// so that the list shows it. The creation time is midnight UTC, which reads 08:00 in the +8 hour
// zone given here.
report::Report hostile() {
  report::Report r;
  r.ID = "KV-20260314-3FA9C0";
  r.CreatedAt = base::Time::FromUnix(1773446400).In(8 * 3600);
  r.Title = kScript;
  r.Client = {"v0.12.0", kImg, "amd64"};
  r.Node = {"kr-01", kScript, "KR", kImg, kImg};
  r.Egress = {kImg, kScript, ""};
  r.Verdict.Kind = kImg;
  r.Verdict.Title = kScript;
  r.Verdict.Detail = kImg;
  r.Verdict.Evidence = {kScript, kImg};
  r.Method.Notes = kScript;
  r.Method.Clock = kImg;
  r.Untested = {{kScript, kImg, false}};
  records::Result t;
  t.Port = 443;
  t.Proto = kScript;
  t.Dir = kImg;
  t.Wrap = kScript;
  t.Reach = records::kReachOK;
  t.Samples = {{0, 10}, {100, 20}};
  // The same test in a later round, so that the page has to label a row with its round number.
  records::Result again = t;
  again.Round = 2;
  r.Tests = std::vector{t, again};
  r.Walks = {
      {.Host = kImg,
       .IP = kScript,
       .Port = 8443,
       .Proto = kScript,
       .Hops = {{.TTL = 1, .IP = kScript, .RTTMs = 1}, {.TTL = 2, .IP = kImg, .Dest = true, .Reply = kImg}}}};
  r.Public = true;
  return r;
}

// Looks for the opening of the injected tags only, so script or image tags that belong to the page
// itself do not trip it.
void expectNoMarkupFromData(const std::string& page) {
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  EXPECT_EQ(page.find("<img src=x"), std::string::npos);
  EXPECT_EQ(page.find("\"><img src=x"), std::string::npos);
}

TEST_F(Pages, ReportPageEscapesEverythingItWasGiven) {
  auto page = renderReport(s_, hostile(), "http://center.test");
  ASSERT_TRUE(page.has_value()) << page.error().Message();
  expectNoMarkupFromData(*page);
  // The escaped text must be present: a page that simply dropped the fields would pass the check
  // above.
  EXPECT_NE(page->find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page->find("<title>KV-20260314-3FA9C0 · korvane 端口级链路检测报告</title>"), std::string::npos);
  EXPECT_NE(page->find("2026-03-14 08:00 +08:00"), std::string::npos);
  EXPECT_NE(page->find("http://center.test/r/3FA9C0"), std::string::npos);
  EXPECT_NE(page->find("<polyline"), std::string::npos);
  EXPECT_NE(page->find("公开报告"), std::string::npos);
  // The walk's table and the later round's row are there, their data escaped.
  EXPECT_NE(page->find("<caption>TCP/8443 · 逐跳</caption>"), std::string::npos);
  EXPECT_NE(page->find(" · 第 2 轮</td>"), std::string::npos);
}

TEST_F(Pages, ReportListEscapesEverythingItWasGiven) {
  ASSERT_TRUE(store_->Put(hostile()));
  Exchange ex = request(http::verb::get, "/reports");
  call(reportList(s_), ex);
  ASSERT_EQ(ex.res.result_int(), 200u);
  EXPECT_EQ(ex.res[http::field::content_type], "text/html; charset=utf-8");
  expectNoMarkupFromData(ex.res.body());
  EXPECT_NE(ex.res.body().find("href=\"/r/3FA9C0\""), std::string::npos);
  EXPECT_NE(ex.res.body().find("2026-03-14 08:00"), std::string::npos);
}

TEST_F(Pages, OriginFromAHostileHostHeaderIsEscaped) {
  ASSERT_TRUE(store_->Put(hostile()));
  Exchange ex = request(http::verb::get, "/r/3FA9C0");
  ex.params["short"] = "3FA9C0";
  // The host becomes part of the absolute link printed in the page, which makes this header
  // another way for markup to get in.
  ex.req.set(http::field::host, "x\"><script>alert(3)</script>");
  call(reportPage(s_), ex);
  ASSERT_EQ(ex.res.result_int(), 200u);
  EXPECT_EQ(ex.res.body().find("<script>alert(3)"), std::string::npos);
}

TEST_F(Pages, EveryEmbeddedPageAutoEscapes) {
  int pages = 0;
  for (const EmbeddedFile& f : EmbeddedFiles()) {
    if (!f.name.ends_with(".html")) continue;
    ++pages;
    EXPECT_TRUE(f.data.starts_with("{{%AUTOESCAPE context=\"HTML\"}}")) << f.name;
    // The :none modifier would switch escaping off for a single value. The pattern cannot run past
    // a closing brace, so it matches inside one template tag.
    EXPECT_FALSE(std::regex_search(std::string(f.data), std::regex("\\{\\{[^}]*:none"))) << f.name;
  }
  // Without a minimum, a build that embedded no pages would pass the loop untested.
  EXPECT_GE(pages, 2);
}

TEST_F(Pages, ImagesPingAndWhoami) {
  for (const char* name : {"favicon.svg", "logo.svg"}) {
    SCOPED_TRACE(name);
    Exchange ex = request(http::verb::get, std::string("/") + name);
    call(image(name), ex);
    EXPECT_EQ(ex.res.result_int(), 200u);
    EXPECT_EQ(ex.res[http::field::content_type], "image/svg+xml");
    EXPECT_EQ(ex.res[http::field::cache_control], "public, max-age=86400");
    EXPECT_TRUE(ex.res.body().starts_with("<svg"));
  }
  Exchange missing = request(http::verb::get, "/nothing.svg");
  // A name that is not embedded gives a handler that answers 404, not a failure when the handler
  // is made.
  call(image("nothing.svg"), missing);
  EXPECT_EQ(missing.res.result_int(), 404u);
  EXPECT_EQ(missing.res.body(), "404 page not found\n");

  Exchange p = request(http::verb::get, "/api/web/ping");
  call(ping(), p);
  EXPECT_EQ(p.res.body(), ".");
  EXPECT_EQ(p.res[http::field::content_type], "text/plain");
  EXPECT_EQ(p.res[http::field::cache_control], "no-store, no-cache, must-revalidate");

  Exchange w = request(http::verb::get, "/api/web/whoami");
  call(whoami(s_), w);
  EXPECT_EQ(w.res.body(), "{\"ip\":\"203.0.113.9\"}\n");
}

}  // namespace
}  // namespace korvane::center
