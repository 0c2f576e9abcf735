/*
 * Drives the report handlers with hand-built exchanges and compares each answer with what the
 * store then holds. Reports go in through createReport, which parses, checks and restamps them,
 * and come out through the store, the JSON list, the HTML list or the single-report page. Much of
 * the posted text comes from one CLI sample whose claimed identity must not survive. Tests that
 * ask for a single report fill params themselves before calling reportPage.
 */
#include <gtest/gtest.h>

#include "base/format.h"
#include "base/json.h"
#include "fixture.h"

namespace korvane::center {
namespace {

using testing::CenterFixture;
namespace fs = std::filesystem;

class ReportsAPI : public CenterFixture {};

base::Json body(const Exchange& ex) { return base::Json::parse(ex.res.body()); }

// Claims a schema, id and owner of its own so that a test can see them replaced. Unequal arguments
// describe a measurement that landed on another port, which createReport refuses; the defaults,
// both 443, give an acceptable report.
std::string cliReport(int port = 443, int observed = 443) {
  return base::Sprintf(
      R"({"schema":"korvane/v9","id":"KV-20200101-AAAAAA","owner":"mallory","source":"cli",)"
      R"("title":"端口深测","node":{"id":"kr-01"},"tests":[{"port":%d,"proto":"tcp","dir":"down",)"
      R"("observed_port":%d,"reach":"ok","mbps":12.5,"samples":[{"t_ms":0,"mbps":12.5}]}],)"
      R"("verdict":{"kind":"ok","title":"一切正常"},"public":true})",
      port, observed);
}

Exchange post(const std::string& text) {
  return CenterFixture::request(http::verb::post, "/api/reports", text);
}

TEST_F(ReportsAPI, StoresARestampedReport) {
  Exchange ex = post(cliReport());
  call(createReport(s_), ex);
  ASSERT_EQ(ex.res.result_int(), 200u) << ex.res.body();
  const base::Json j = body(ex);
  EXPECT_FALSE(j.contains("account"));
  const std::string shortID = j["short"];
  EXPECT_EQ(j["url"], "/r/" + shortID);
  EXPECT_TRUE(std::string(j["id"]).starts_with("KV-2026031"));
  // Offset 1 is just after the opening brace, so id is the first key.
  EXPECT_EQ(ex.res.body().find("\"id\""), 1u);  // keys in sorted order

  auto stored = store_->Get(shortID);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->Schema, "korvane/v1");
  EXPECT_EQ(stored->Owner, "");
  EXPECT_EQ(stored->CreatedAt, now_);
  // The sample has no egress field, so this address cannot have come from the body.
  EXPECT_EQ(stored->Egress.IP, "203.0.113.9");
  EXPECT_EQ(stored->Title, "端口深测");
}

TEST_F(ReportsAPI, RefusesBadInputAndStoresNothing) {
  struct Case {
    const char* name;
    std::string body;
    bool tooLarge;
    std::string want;  // prefix of the error
  };
  // The 40 bytes of the cut row are broken JSON as well, yet the size must be the reported cause.
  // The last two rows share an error: nowhere is not registered, and kr-01 is registered below but
  // without a WebHost.
  const Case cases[] = {
      {"not json", "{\"schema\": ", false, "JSON 解析失败: json:"},
      {"nesting bomb", std::string(100000, '[') + std::string(100000, ']'), false,
       "JSON 解析失败: json: nesting deeper than 64 levels"},
      {"1e300 where a count belongs", R"({"tests":[{"port":1e300}]})", false, "JSON 解析失败: json:"},
      {"wrong shape", R"({"tests":"all of them"})", false, "JSON 解析失败: json:"},
      {"not an object", "[1,2,3]", false, "JSON 解析失败: json:"},
      {"cut at the size limit", cliReport().substr(0, 40), true,
       "JSON 解析失败: http: request body too large"},
      {"port mismatch", cliReport(8443, 8080), false, "report: 端口 8443 的测量实际落在 8080 上，拒绝发布"},
      {"web report for an unknown node", R"({"source":"web","node":{"id":"nowhere"}})", false,
       "未知的测速节点"},
      {"web report for a node without web front", R"({"source":"web","node":{"id":"kr-01"}})", false,
       "未知的测速节点"},
  };
  report::Node plain;
  plain.ID = "kr-01";
  ASSERT_TRUE(nodes_->Upsert(plain));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange ex = post(c.body);
    ex.bodyTooLarge = c.tooLarge;
    call(createReport(s_), ex);
    EXPECT_EQ(ex.res.result_int(), 400u);
    EXPECT_EQ(ex.res[http::field::content_type], "application/json; charset=utf-8");
    const std::string err = body(ex)["error"];
    EXPECT_TRUE(err.starts_with(c.want)) << err;
    // The rows share one store, so a report left behind by one row would also fail the rows after
    // it.
    EXPECT_EQ(store_->Count(), 0u);
    EXPECT_TRUE(fs::is_empty(dir_ / "reports"));
  }
}

TEST_F(ReportsAPI, DataAfterTheFirstValueIsIgnored) {
  // The last trailer is a whole report that would be refused by itself for its port mismatch.
  // Success with port 443 below shows that only the first value was used.
  const std::string trailers[] = {"\n", " garbage", "]]]", "{\"schema\":", cliReport(8443, 8080)};
  size_t stored = 0;
  for (const std::string& rest : trailers) {
    SCOPED_TRACE(rest);
    Exchange ex = post(cliReport() + rest);
    call(createReport(s_), ex);
    ASSERT_EQ(ex.res.result_int(), 200u) << ex.res.body();
    auto r = store_->Get(std::string(body(ex)["short"]));
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->Tests.has_value());
    EXPECT_EQ(r->Tests->at(0).Port, 443);
    // The first value is the same text in each post and still adds a report, so equal content is
    // not merged.
    EXPECT_EQ(store_->Count(), ++stored);
  }
}

TEST_F(ReportsAPI, CompletesWebReportsFromTheRegistry) {
  report::Node n;
  n.ID = "kr-01";
  n.Name = "首尔";
  n.WebHost = "kr-01.example.net";
  n.MaxMbps = 500;
  ASSERT_TRUE(nodes_->Upsert(n));
  // The body claims a host and an ok verdict. The registry's WebHost must replace the first and
  // inconclusive the second, while the egress address from the body is kept.
  Exchange ex =
      post(R"({"source":"web","node":{"id":"kr-01","host":"evil"},"verdict":{"kind":"ok","title":"x"},)"
           R"("egress":{"ip":"192.0.2.1"},"tests":[{"port":443,"dir":"down","mbps":80,"reach":"ok"}]})");
  call(createReport(s_), ex);
  ASSERT_EQ(ex.res.result_int(), 200u) << ex.res.body();
  auto stored = store_->Get(std::string(body(ex)["short"]));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->Node.Host, "kr-01.example.net");
  EXPECT_EQ(stored->Node.Mode, "browser");
  EXPECT_EQ(stored->Verdict.Kind, "inconclusive");
  EXPECT_EQ(stored->Egress.IP, "192.0.2.1");
  EXPECT_EQ(stored->Untested.size(), 6u);
}

TEST_F(ReportsAPI, ListsOnlyPublicReportsButServesPrivateOnesByLink) {
  std::string privateShort;
  for (bool pub : {true, false}) {
    std::string text = cliReport();
    // 13 is the length of "public":true with its quotes, so the swap leaves the rest of the JSON
    // intact.
    if (!pub) text.replace(text.find("\"public\":true"), 13, "\"public\":false");
    Exchange ex = post(text);
    call(createReport(s_), ex);
    ASSERT_EQ(ex.res.result_int(), 200u);
    if (!pub) privateShort = body(ex)["short"];
  }
  Exchange list = request(http::verb::get, "/api/reports");
  call(apiReports(s_), list);
  const base::Json items = body(list);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_NE(items[0]["short"], privateShort);
  EXPECT_FALSE(items[0].contains("owner"));

  Exchange page = request(http::verb::get, "/r/" + privateShort);
  page.params["short"] = privateShort;
  call(reportPage(s_), page);
  EXPECT_EQ(page.res.result_int(), 200u);
  EXPECT_NE(page.res.body().find("私有报告"), std::string::npos);

  Exchange html = request(http::verb::get, "/reports");
  call(reportList(s_), html);
  // Two reports are stored by now; the total on the page must count just the public one.
  EXPECT_NE(html.res.body().find("共 1 份公开报告"), std::string::npos);
  EXPECT_EQ(html.res.body().find(privateShort), std::string::npos);
}

TEST_F(ReportsAPI, EmptyListIsAnEmptyArray) {
  Exchange list = request(http::verb::get, "/api/reports");
  call(apiReports(s_), list);
  // No reports must still give an array rather than null, so a client can loop over the answer.
  EXPECT_EQ(list.res.body(), "[]\n");
  Exchange html = request(http::verb::get, "/reports");
  call(reportList(s_), html);
  EXPECT_NE(html.res.body().find("还没有报告。"), std::string::npos);
}

TEST_F(ReportsAPI, JsonFormHasNoOwnerWhateverTheCase) {
  report::Report r;
  r.ID = "KV-20260314-3FA9C0";
  r.Owner = "u1";
  // Put goes around createReport, so the stored report really has an owner for the page to leave
  // out.
  ASSERT_TRUE(store_->Put(r));
  std::string first;
  for (const char* name : {"3fa9c0.json", "3FA9C0.json"}) {
    SCOPED_TRACE(name);
    Exchange ex = request(http::verb::get, std::string("/r/") + name);
    ex.params["short"] = name;
    call(reportPage(s_), ex);
    ASSERT_EQ(ex.res.result_int(), 200u);
    EXPECT_FALSE(body(ex).contains("owner"));
    // The first pass records its body and the second compares the other spelling with it, byte for
    // byte.
    if (first.empty()) first = ex.res.body();
    EXPECT_EQ(ex.res.body(), first);
  }
}

TEST_F(ReportsAPI, UnknownOrBadNamesAre404) {
  // Names such as .. and a/b can arrive in params because the router decodes %2e and %2F inside a
  // segment. They must be answered just like an unknown report.
  for (const char* name : {"000000", "000000.json", "..", "a/b", ".json", "..\\x"}) {
    SCOPED_TRACE(name);
    Exchange ex = request(http::verb::get, "/r/x");
    ex.params["short"] = name;
    call(reportPage(s_), ex);
    EXPECT_EQ(ex.res.result_int(), 404u);
    EXPECT_EQ(ex.res.body(), "报告不存在\n");
  }
}

}  // namespace
}  // namespace korvane::center
