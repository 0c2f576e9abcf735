/*
 * Covers who may read a private report: holders of the link with its secret, and the account that
 * owns it. Reports are published through the real handler, which draws the secret and returns the
 * link, and are then read back as page or JSON with different cookies, secrets and client
 * addresses. Refusals must look exactly like an unknown ID. The fixture shares one rate limiter
 * across a test, so misses add up until limiterNow_ is moved on.
 */
#include <gtest/gtest.h>

#include <regex>

#include "account_fixture.h"
#include "center/report_access.h"
#include "mailer/rate_limiter.h"

namespace korvane::center {
namespace {

// The poster sends a secret of its own, which the center must replace or drop. The %s is filled
// with true or false by publish.
constexpr const char* kReport =
    R"({"source":"cli","title":"端口深测","node":{"id":"kr-01"},"tests":[{"port":443,"proto":"tcp",)"
    R"("dir":"down","observed_port":443,"reach":"ok","mbps":12.5}],"verdict":{"kind":"ok","title":"一切正常"},)"
    R"("secret":"chosen-by-the-poster","public":%s})";

class PrivateReports : public testing::AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    // Without this the handlers would not use the limiter whose clock the throttling test moves.
    s_.reqRL = &limiter_;
  }
  // Posts the report, as a signed-in user if a cookie is given, and returns the answer with its
  // id, short and url. An empty cookie means an anonymous post.
  base::Json publish(bool pub, const std::string& cookie = "") {
    std::string text = kReport;
    text.replace(text.find("%s"), 2, pub ? "true" : "false");
    Exchange ex = request(http::verb::post, "/api/reports", text);
    if (!cookie.empty()) ex.req.set(http::field::cookie, cookie);
    call(createReport(s_), ex);
    EXPECT_EQ(ex.res.result_int(), 200u) << ex.res.body();
    return body(ex);
  }
  // GET of a report page or its JSON form, as the router hands it over.
  Exchange read(const std::string& target, const std::string& cookie = "",
                const std::string& ip = "203.0.113.9") {
    Exchange ex = request(http::verb::get, target);
    ex.req.set(http::field::host, "center.test");
    if (!cookie.empty()) ex.req.set(http::field::cookie, cookie);
    ex.remoteHost = ip;
    // The query is cut off for the name only; it stays in the request target, where the handler
    // finds k. For /r/3FA9C0.json?k=ab the name is 3FA9C0.json.
    const std::string path = target.substr(0, target.find('?'));
    ex.params["short"] = path.substr(path.rfind('/') + 1);
    call(reportPage(s_), ex);
    return ex;
  }
  std::string cookieFor(const std::string& email) {
    return "kv_session=" + sessionFor(email, account::kKindWeb);
  }
};

TEST_F(PrivateReports, ReadOnlyWithTheLinksSecretOrByTheOwner) {
  const std::string other = cookieFor("other@example.com");
  const std::string owner = cookieFor("owner@example.com");
  const base::Json priv = publish(false, owner);
  const base::Json pub = publish(true);
  const std::string s = priv["short"], url = priv["url"];
  std::smatch m;
  // The secret is 32 lower-case hex digits and appears in the link only as the k parameter.
  ASSERT_TRUE(std::regex_match(url, m, std::regex("/r/" + s + R"(\?k=([0-9a-f]{32}))"))) << url;
  const std::string secret = m[1];
  EXPECT_EQ(pub["url"], "/r/" + pub["short"].get<std::string>()) << "public reports keep their short link";
  EXPECT_EQ(store_->Get(s)->Secret, secret) << "the store keeps the center's secret, not the poster's";
  EXPECT_TRUE(store_->Get(pub["short"].get<std::string>())->Secret.empty());

  // The answer for an ID that does not exist is the yardstick for each refused row below.
  const Exchange unknown = read("/r/000000");
  ASSERT_EQ(unknown.res.result_int(), 404u);
  std::string wrong = secret;
  // Changes just the last digit, so the length and the alphabet stay valid and only a full
  // comparison can tell the two apart.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  std::string lower = s;
  // The cast to unsigned char is needed because tolower is undefined for negative values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string target, cookie;
    bool served;
  };
  const Case cases[] = {
      {"the short link alone", "/r/" + s, "", false},
      {"the JSON form alone", "/r/" + s + ".json", "", false},
      {"a secret one digit off", "/r/" + s + "?k=" + wrong, "", false},
      {"a secret cut short", "/r/" + s + "?k=" + secret.substr(0, 31), "", false},
      {"an empty secret", "/r/" + s + "?k=", "", false},
      {"the poster's own choice of secret", "/r/" + s + "?k=chosen-by-the-poster", "", false},
      {"another account", "/r/" + s, other, false},
      {"the link", url, "", true},
      {"the link in lower case", "/r/" + lower + "?k=" + secret, "", true},
      {"the JSON form with the secret", "/r/" + s + ".json?k=" + secret, "", true},
      {"the owner's session", "/r/" + s, owner, true},
      {"the owner's session, JSON", "/r/" + s + ".json", owner, true},
  };
  // These reads come from one address and one limiter, so the misses have to stay below
  // kReportMissLimit or the rows that expect 200 would get 429.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Exchange ex = read(c.target, c.cookie);
    if (!c.served) {
      EXPECT_EQ(ex.res.result_int(), 404u);
      // Status, body and content type all match, so a refusal does not reveal that the report
      // exists.
      EXPECT_EQ(ex.res.body(), unknown.res.body()) << "a miss answers as an unknown ID does";
      EXPECT_EQ(ex.res[http::field::content_type], unknown.res[http::field::content_type]);
      continue;
    }
    ASSERT_EQ(ex.res.result_int(), 200u);
    // The page must not be kept by caches, and since its address may hold the secret, same-origin
    // stops the browser from sending that address to other sites.
    EXPECT_EQ(ex.res[http::field::cache_control], "no-store, no-cache, must-revalidate");
    EXPECT_EQ(ex.res["Referrer-Policy"], "same-origin");
    if (c.target.find(".json") != std::string::npos) {
      const base::Json j = body(ex);
      EXPECT_FALSE(j.contains("secret") || j.contains("owner"));
      EXPECT_EQ(j["public"], false);
    } else {
      // The page's own links keep working for whoever was given it.
      EXPECT_NE(ex.res.body().find("href=\"/r/" + s + ".json?k=" + secret + "\""), std::string::npos);
      EXPECT_NE(ex.res.body().find(">http://center.test/r/" + s + "?k=" + secret + "<"), std::string::npos);
    }
  }
}

TEST_F(PrivateReports, StoredBeforeSecretsOnlyItsOwnerReadsIt) {
  const std::string owner = cookieFor("old@example.com");
  // Put straight into the store, so no handler draws a secret and Secret stays empty. An empty k
  // must not count as equal to it. userID_ is the account behind the owner's cookie.
  report::Report r;
  r.ID = "KV-20250101-0AB12C";
  r.Owner = userID_;
  r.Public = false;
  ASSERT_TRUE(store_->Put(r));
  EXPECT_EQ(read("/r/0AB12C").res.result_int(), 404u);
  EXPECT_EQ(read("/r/0AB12C?k=").res.result_int(), 404u);
  EXPECT_EQ(read("/r/0AB12C.json?k=").res.result_int(), 404u);
  EXPECT_EQ(read("/r/0AB12C", owner).res.result_int(), 200u);

  Exchange me = request(http::verb::get, "/me");
  me.req.set(http::field::cookie, owner);
  call(mePage(s_), me);
  // With no secret to carry, the account page links to the bare short form, which works for the
  // owner's session.
  EXPECT_NE(me.res.body().find("<a href=\"/r/0AB12C\">0AB12C</a>"), std::string::npos);
}

TEST_F(PrivateReports, TheAccountPageLinksCarryTheSecret) {
  const std::string owner = cookieFor("me@example.com");
  const base::Json priv = publish(false, owner), pub = publish(true, owner);
  Exchange me = request(http::verb::get, "/me");
  me.req.set(http::field::cookie, owner);
  call(mePage(s_), me);
  const std::string page = me.res.body();
  const std::string privURL = priv["url"], pubURL = pub["url"];
  EXPECT_NE(page.find("<a href=\"" + privURL + "\">"), std::string::npos) << page;
  EXPECT_NE(page.find("<a href=\"" + pubURL + "\">"), std::string::npos);
  // The link works without the session too: it is the one to hand on.
  EXPECT_EQ(read(privURL).res.result_int(), 200u);
}

TEST_F(PrivateReports, RepeatedMissesAreThrottledPerClient) {
  const std::string pub = publish(true)["url"];
  struct Client {
    const char* name;
    std::string misses, then;  // who misses up to the limit, who asks next
    bool refused;
  };
  // Each row has addresses of its own, so misses from one row do not count against the next. IPv6
  // clients are told apart by their first four groups: 2001:db8:1:2::1 and 2001:db8:1:2:ffff::99
  // share them and so share a count.
  const Client cases[] = {
      {"the same address", "198.51.100.7", "198.51.100.7", true},
      {"another address", "198.51.100.8", "198.51.100.9", false},
      {"the same IPv6 /64", "2001:db8:1:2::1", "2001:db8:1:2:ffff::99", true},
      {"another IPv6 /64", "2001:db8:1:4::1", "2001:db8:1:5::1", false},
  };
  for (const Client& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly kReportMissLimit misses still answer 404; the refusal starts with the request after
    // them.
    for (int i = 0; i < kReportMissLimit; ++i)
      ASSERT_EQ(read("/r/" + std::to_string(100000 + i), "", c.misses).res.result_int(), 404u);
    // Past the limit even a report that exists is not looked at.
    const Exchange next = read(pub, "", c.then);
    EXPECT_EQ(next.res.result_int(), c.refused ? 429u : 200u);
    if (c.refused) {
      EXPECT_FALSE(next.res[http::field::retry_after].empty());
    }
  }
  // One full window later the address refused in the first row can read again.
  limiterNow_ += kReportMissWindow;
  EXPECT_EQ(read(pub, "", "198.51.100.7").res.result_int(), 200u) << "the window passes";
}

}  // namespace
}  // namespace korvane::center
