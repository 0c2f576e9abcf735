/*
 * Tests publishing and reading reports at handler level, without a network. Most tests build a
 * JSON body, pass it as an exchange to createReport and then compare the answer with what store_
 * holds. They cover which fields the center overwrites, which input it refuses before storing, how
 * long texts are cut, and how limits, retries and storage failures are answered. The later tests
 * read the stored reports back through the lists and the report page.
 */
#include <gtest/gtest.h>

#include <future>

#include "base/format.h"
#include "base/json.h"
#include "fixture.h"
#include "mailer/rate_limiter.h"
#include "report/bounds.h"

namespace korvane::center {
namespace {

using testing::CenterFixture;
namespace fs = std::filesystem;

class ReportsAPI : public CenterFixture {};

// Throws if the response is not JSON, which fails the test that called it.
base::Json body(const Exchange& ex) { return base::Json::parse(ex.res.body()); }

// Builds a valid command-line report whose schema, id and owner are claims the center must not
// accept. When observed differs from port, the report is refused.
std::string cliReport(int port = 443, int observed = 443) {
  return base::Sprintf(
      R"({"schema":"korvane/v9","id":"KV-20200101-AAAAAA","owner":"mallory","source":"cli",)"
      R"("title":"端口深测","node":{"id":"kr-01"},"tests":[{"port":%d,"proto":"tcp","dir":"down",)"
      R"("observed_port":%d,"reach":"ok","mbps":12.5,"samples":[{"t_ms":0,"mbps":12.5}]}],)"
      R"("verdict":{"kind":"ok","title":"一切正常"},"public":true})",
      port, observed);
}

// The address given here is the one the center records as egress and counts for rate limiting.
Exchange post(const std::string& text, const std::string& ip = "203.0.113.9") {
  Exchange ex = CenterFixture::request(http::verb::post, "/api/reports", text);
  ex.remoteHost = ip;
  return ex;
}

// {"<key>": [{}, {}, …]} nested under `outer` keys: n empty objects.
std::string listOf(const std::string& key, size_t n, const std::string& before = "{",
                   const std::string& after = "}") {
  // With key hops, n = 2 and {"trace":{ and }} around it, the result is
  // {"trace":{"hops":[{},{}]}}. Empty objects keep the text short, about three bytes per item,
  // even for the longest list.
  std::string items;
  items.reserve(3 * n);
  for (size_t i = 0; i < n; ++i) items += i ? ",{}" : "{}";
  return before + "\"" + key + "\":[" + items + "]" + after;
}

TEST_F(ReportsAPI, StoresARestampedReport) {
  Exchange ex = post(cliReport());
  call(createReport(s_), ex);
  ASSERT_EQ(ex.res.result_int(), 200u) << ex.res.body();
  const base::Json j = body(ex);
  EXPECT_FALSE(j.contains("account"));
  const std::string shortID = j["short"];
  EXPECT_EQ(j["url"], "/r/" + shortID);
  // The last digit of the day is left open, so only the start of the date is compared.
  EXPECT_TRUE(std::string(j["id"]).starts_with("KV-2026031"));
  // Position 1 is right after the opening brace, so id is the first key.
  EXPECT_EQ(ex.res.body().find("\"id\""), 1u);  // keys in sorted order

  auto stored = store_->Get(shortID);
  ASSERT_TRUE(stored.has_value());
  // The posted schema was korvane/v9 and the posted owner mallory; neither survives. The egress
  // address comes from the connection, as the report named none.
  EXPECT_EQ(stored->Schema, "korvane/v1");
  EXPECT_EQ(stored->Owner, "");
  EXPECT_EQ(stored->CreatedAt, now_);
  EXPECT_EQ(stored->Egress.IP, "203.0.113.9");
  EXPECT_EQ(stored->Title, "端口深测");
}

TEST_F(ReportsAPI, RefusesBadInputAndStoresNothing) {
  struct Case {
    const char* name;
    std::string body;
    bool tooLarge;
    // Only a prefix is compared where the parser adds its own detail after json:, while the limit
    // messages are given in full.
    std::string want;  // prefix of the error
  };
  // The list cases sit one item above their limit, for example 131072 + 1 tests, so that a limit
  // raised or lowered by accident shows up in the message.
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
      // Lists longer than a client can produce are refused before any record is built.
      {"more tests than every port over TCP and UDP", listOf("tests", report::kMaxTests + 1), false,
       "report: tests 有 131073 项，超出上限 131072 项"},
      {"more samples than an hour-long test gives",
       listOf("samples", report::kMaxSamples + 1, R"({"tests":[{)", "}]}"), false,
       "report: samples 有 36601 项，超出上限 36600 项"},
      {"more hops than a TTL reaches", listOf("hops", report::kMaxHops + 1, R"({"trace":{)", "}}"), false,
       "report: hops 有 256 项，超出上限 255 项"},
      {"more families than there are", listOf("families", report::kMaxFamilies + 1), false,
       "report: families 有 3 项，超出上限 2 项"},
      {"more walks than a port run makes", listOf("walks", report::kMaxWalks + 1), false,
       "report: walks 有 17 项，超出上限 16 项"},
      {"a walk with more hops than a TTL reaches",
       listOf("hops", report::kMaxHops + 1, R"({"walks":[{)", "}]}"), false,
       "report: hops 有 256 项，超出上限 255 项"},
  };
  // This node is registered but has no WebHost, so a web report naming it is turned down with the
  // same message as one naming an unknown node.
  report::Node plain;
  plain.ID = "kr-01";
  ASSERT_TRUE(nodes_->Upsert(plain));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange ex = post(c.body);
    // The flag is set by hand here. The body is also cut at 40 bytes, and the answer has to name
    // the size limit as the cause, not the broken JSON.
    ex.bodyTooLarge = c.tooLarge;
    call(createReport(s_), ex);
    EXPECT_EQ(ex.res.result_int(), 400u);
    EXPECT_EQ(ex.res[http::field::content_type], "application/json; charset=utf-8");
    const std::string err = body(ex)["error"];
    EXPECT_TRUE(err.starts_with(c.want)) << err;
    // Both the count and the directory are checked, so a refused report leaves neither an entry
    // nor a file behind.
    EXPECT_EQ(store_->Count(), 0u);
    EXPECT_TRUE(fs::is_empty(dir_ / "reports"));
  }
}

TEST_F(ReportsAPI, LongTextsAreCutOnACharacterNotRefused) {
  // The single leading byte makes the limit fall inside a character: after it 299 bytes remain,
  // which three-byte characters cannot fill exactly.
  std::string title = "a";
  for (int i = 0; i < 400000; ++i) title += "测";  // 1.2 MB: every post of it would stay in memory
  const std::string detail(20000, 'd');
  const std::string text = R"({"source":"cli","title":")" + title + R"(","node":{"id":")" + title +
                           R"("},"verdict":{"kind":"ok","title":")" + title + R"(","detail":")" + detail +
                           R"(","evidence":[")" + detail + R"("]},"public":true})";
  Exchange ex = post(text);
  call(createReport(s_), ex);
  ASSERT_EQ(ex.res.result_int(), 200u) << ex.res.body().substr(0, 200);
  auto r = store_->Get(std::string(body(ex)["short"]));
  ASSERT_TRUE(r.has_value());
  std::string cut = "a";
  // The sum is 1 + 99 * 3 = 298 bytes, and one more character would end at 301.
  for (int i = 0; i < 99; ++i) cut += "测";  // 298 bytes: a 100th character would pass 300
  EXPECT_EQ(r->Title, cut);
  EXPECT_EQ(r->Node.ID, cut);
  EXPECT_EQ(r->Verdict.Title, cut);
  // This text is plain ASCII, so the cut falls exactly on kTextLimit.
  EXPECT_EQ(r->Verdict.Detail, detail.substr(0, report::kTextLimit));
  EXPECT_EQ(r->Verdict.Evidence.at(0), detail.substr(0, report::kTextLimit));
  // The list entry must hold the cut texts as well, since the entry and the stored report are read
  // separately.
  const auto listed = store_->List(true, 0).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Title, cut);
  EXPECT_EQ(listed[0].Verdict, cut);
}

TEST_F(ReportsAPI, PublishingIsLimitedPerClient) {
  // The limiter reads this variable through a reference, so time stands still until the test moves
  // it.
  mailer::RateLimiter::Clock::time_point at{std::chrono::hours(1)};
  mailer::RateLimiter limiter([&at] { return at; });
  s_.reqRL = &limiter;
  s_.publishPerMin = 3;
  auto publish = [this](const std::string& ip) {
    Exchange ex = post(cliReport(), ip);
    call(createReport(s_), ex);
    return ex;
  };
  for (int i = 0; i < 3; ++i) ASSERT_EQ(publish("203.0.113.9").res.result_int(), 200u);
  // The fourth post within the minute is refused. The clock has not moved since the first, so the
  // wait is the full 60 seconds.
  const Exchange refused = publish("203.0.113.9");
  EXPECT_EQ(refused.res.result_int(), 429u);
  EXPECT_EQ(refused.res[http::field::retry_after], "60");
  EXPECT_EQ(body(refused)["error"], "同一来源每分钟最多发布 3 份报告，请稍后再试");
  EXPECT_EQ(publish("203.0.113.10").res.result_int(), 200u) << "another client has its own count";
  // The addresses end in ::1 to ::3 and share one /64, so together they use up a single client's
  // allowance.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(publish("2001:db8:7:7::" + std::to_string(i + 1)).res.result_int(), 200u);
  EXPECT_EQ(publish("2001:db8:7:7::99").res.result_int(), 429u) << "one /64 is one client";
  at += std::chrono::minutes(1);
  EXPECT_EQ(publish("203.0.113.9").res.result_int(), 200u);
  // Accepted posts are 3 + 1 + 3 + 1 = 8; the two refused ones stored nothing.
  EXPECT_EQ(store_->Count(), 8u);
}

TEST_F(ReportsAPI, FailuresOnTheCentersSideAre503WithoutAPath) {
  // A write queue of one, held by a write whose answer waits.
  auto small = report::NewStore(
      dir_ / "small", [this] { return now_; }, nullptr, report::QueueLimits{1, 1 << 20});
  ASSERT_TRUE(small.has_value());
  // The first write's callback waits on this gate, which keeps the only queue place taken while
  // the next post arrives.
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  report::Report first;
  first.Public = true;
  (*small)->PutAsync(first, [open](auto) { open.wait(); });
  s_.store = small->get();
  Exchange busy = post(cliReport());
  call(createReport(s_), busy);
  // Opened as soon as the call returns, so the held write can finish. The checks below need only
  // the response.
  gate.set_value();
  EXPECT_EQ(busy.res.result_int(), 503u);
  EXPECT_EQ(busy.res[http::field::retry_after], "5");
  EXPECT_EQ(body(busy)["error"], "中心正忙，报告暂时存不下，请稍后再发布");

  // Back to the fixture's store, because the small one lives only as long as this test.
  s_.store = store_.get();
  fs::remove_all(dir_ / "reports");  // the disk fails under the store
  Exchange failed = post(cliReport());
  call(createReport(s_), failed);
  EXPECT_EQ(failed.res.result_int(), 503u);
  EXPECT_EQ(failed.res[http::field::retry_after], "5");
  EXPECT_EQ(body(failed)["error"], "中心存储出错，报告没有存下，请稍后再发布");
  // The error text must not give away where the center keeps its files.
  EXPECT_EQ(failed.res.body().find(dir_.string()), std::string::npos);
}

// A client repeats a post whose answer it never got with the same publish
// key: one report, the same link. A key unlike the ones clients draw is
// ignored, and the key never leaves the center.
TEST_F(ReportsAPI, APostRepeatedWithItsKeyIsStoredOnce) {
  // Parses the standard report again and sets both fields, so posts for one case have identical
  // bodies.
  auto withKey = [](const std::string& key, bool pub = true) {
    base::Json j = base::Json::parse(cliReport());
    j["publish_key"] = key;
    j["public"] = pub;
    return j.dump();
  };
  struct Case {
    const char* name;
    std::string key;
    bool pub;
    bool once;
  };
  // The accepted keys are 32 hex digits. One rejected key is too short, while the other is longer
  // but holds characters outside that alphabet.
  const Case cases[] = {
      {"a drawn key", "9f86d081884c7d659a2feaa0c55ad015", true, true},
      {"a private report keeps its link", "a3f1c2d4e5b6a7980a1b2c3d4e5f6071", false, true},
      {"too short", "abc", true, false},
      {"not a key", "../../etc/passwd-0123456789", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> urls;
    for (int i = 0; i < 3; ++i) {
      Exchange ex = post(withKey(c.key, c.pub));
      call(createReport(s_), ex);
      ASSERT_EQ(ex.res.result_int(), 200u) << ex.res.body();
      urls.push_back(body(ex)["url"]);
    }
    EXPECT_EQ(urls[0] == urls[1] && urls[1] == urls[2], c.once) << urls[0] << " " << urls[1] << " " << urls[2];
    // When the key is ignored, all three links must differ from each other; it is not enough that
    // one of them does.
    EXPECT_EQ(urls[0] != urls[1] && urls[1] != urls[2] && urls[0] != urls[2], !c.once);
    // A link looks like /r/3FA9C0 or /r/3FA9C0?k=..., so the six characters from position 3 are
    // the short ID.
    const std::string shortID = urls[0].substr(3, 6);
    Exchange page = request(http::verb::get, "/r/" + shortID + ".json");
    page.params["short"] = shortID + ".json";
    // A private report needs its secret. The part from position 9 on is the query, and .json goes
    // in before it, giving /r/3FA9C0.json?k=...
    if (!c.pub) page.req.target(urls[0].substr(0, 3) + shortID + ".json" + urls[0].substr(9));
    call(reportPage(s_), page);
    ASSERT_EQ(page.res.result_int(), 200u) << page.res.body();
    EXPECT_EQ(page.res.body().find("publish_key"), std::string::npos);
  }
}

TEST_F(ReportsAPI, DataAfterTheFirstValueIsIgnored) {
  // The last trailer is a whole report that would be refused by itself, since 8443 was measured on
  // 8080. The post still succeeds because only the first value is read.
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
    // Port 443 shows that the first report was stored and not the one after it.
    EXPECT_EQ(r->Tests->at(0).Port, 443);
    EXPECT_EQ(store_->Count(), ++stored);
  }
}

TEST_F(ReportsAPI, CompletesWebReportsFromTheRegistry) {
  // The registry entry has a WebHost, which is what allows web reports for this node.
  report::Node n;
  n.ID = "kr-01";
  n.Name = "首尔";
  n.WebHost = "kr-01.example.net";
  n.MaxMbps = 500;
  ASSERT_TRUE(nodes_->Upsert(n));
  Exchange ex =
      post(R"({"source":"web","node":{"id":"kr-01","host":"evil"},"verdict":{"kind":"ok","title":"x"},)"
           R"("egress":{"ip":"192.0.2.1"},"tests":[{"port":443,"dir":"down","mbps":80,"reach":"ok"}]})");
  call(createReport(s_), ex);
  ASSERT_EQ(ex.res.result_int(), 200u) << ex.res.body();
  auto stored = store_->Get(std::string(body(ex)["short"]));
  ASSERT_TRUE(stored.has_value());
  // The host comes from the registry, not from the posted value evil. The posted verdict ok is
  // replaced too, while the egress address sent by the page is kept even though the connection
  // came from another one.
  EXPECT_EQ(stored->Node.Host, "kr-01.example.net");
  EXPECT_EQ(stored->Node.Mode, "browser");
  EXPECT_EQ(stored->Verdict.Kind, "inconclusive");
  EXPECT_EQ(stored->Egress.IP, "192.0.2.1");
  EXPECT_EQ(stored->Untested.size(), 6u);
}

TEST_F(ReportsAPI, ListsOnlyPublicReportsButServesPrivateOnesByLink) {
  std::string privateShort, privateURL;
  for (bool pub : {true, false}) {
    std::string text = cliReport();
    // The 13 characters replaced are exactly "public":true with its quotes.
    if (!pub) text.replace(text.find("\"public\":true"), 13, "\"public\":false");
    Exchange ex = post(text);
    call(createReport(s_), ex);
    ASSERT_EQ(ex.res.result_int(), 200u);
    if (!pub) privateShort = body(ex)["short"];
    if (!pub) privateURL = body(ex)["url"];
  }
  Exchange list = request(http::verb::get, "/api/reports");
  call(apiReports(s_), list);
  const base::Json items = body(list);
  // Two reports were stored and one is listed. The next check makes sure it is not the private
  // one.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_NE(items[0]["short"], privateShort);
  EXPECT_FALSE(items[0].contains("owner"));

  // The target carries the secret in its query, while the name still has to be set in params
  // because no router runs here.
  Exchange page = request(http::verb::get, privateURL);  // the link the publisher was given
  page.params["short"] = privateShort;
  call(reportPage(s_), page);
  EXPECT_EQ(page.res.result_int(), 200u);
  EXPECT_NE(page.res.body().find("私有报告"), std::string::npos);

  Exchange html = request(http::verb::get, "/reports");
  call(reportList(s_), html);
  EXPECT_NE(html.res.body().find("共 1 份公开报告"), std::string::npos);
  // The short ID must not appear anywhere in the page, not even in a link.
  EXPECT_EQ(html.res.body().find(privateShort), std::string::npos);
}

TEST_F(ReportsAPI, EmptyListIsAnEmptyArray) {
  Exchange list = request(http::verb::get, "/api/reports");
  call(apiReports(s_), list);
  // An empty store gives an array, not null, so clients can loop over the answer without a special
  // case.
  EXPECT_EQ(list.res.body(), "[]\n");
  Exchange html = request(http::verb::get, "/reports");
  call(reportList(s_), html);
  EXPECT_NE(html.res.body().find("还没有报告。"), std::string::npos);
}

TEST_F(ReportsAPI, JsonFormHasNoOwnerWhateverTheCase) {
  report::Report r;
  r.ID = "KV-20260314-3FA9C0";
  r.Owner = "u1";
  r.Public = true;
  ASSERT_TRUE(store_->Put(r));
  std::string first;
  // The first pass records the body and the second compares with it, so both spellings must give
  // the same bytes.
  for (const char* name : {"3fa9c0.json", "3FA9C0.json"}) {
    SCOPED_TRACE(name);
    Exchange ex = request(http::verb::get, std::string("/r/") + name);
    ex.params["short"] = name;
    call(reportPage(s_), ex);
    ASSERT_EQ(ex.res.result_int(), 200u);
    EXPECT_FALSE(body(ex).contains("owner"));
    if (first.empty()) first = ex.res.body();
    EXPECT_EQ(ex.res.body(), first);
  }
}

TEST_F(ReportsAPI, UnknownOrBadNamesAre404) {
  // The first two names are well formed but unknown. The others are not short IDs: path parts,
  // separators of both kinds, and .json with nothing in front of it.
  for (const char* name : {"000000", "000000.json", "..", "a/b", ".json", "..\\x"}) {
    SCOPED_TRACE(name);
    Exchange ex = request(http::verb::get, "/r/x");
    ex.params["short"] = name;
    call(reportPage(s_), ex);
    EXPECT_EQ(ex.res.result_int(), 404u);
    // Names ending in .json get the same plain text, not a JSON error.
    EXPECT_EQ(ex.res.body(), "报告不存在\n");
  }
}

}  // namespace
}  // namespace korvane::center
