/*
 * Exercises sign-in, sign-out and session handoff by calling the account handlers with hand-made
 * headers. A session token arrives in a Bearer header or in the kv_session cookie, and
 * acct_->Lookup shows whether it is still alive. Posts to the JSON endpoints and to logout must
 * also pass a check of content type and Origin, which answers 403 before mail goes out or a
 * session ends. The rest covers the cookie's attributes, the single-use link that signs a browser
 * in, and where the login page may send someone.
 */
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "center/account_web.h"

namespace korvane::center {
namespace {

class Sessions : public testing::AccountFixture {
 protected:
  Exchange get(const std::string& target) {
    Exchange ex = request(http::verb::get, target);
    ex.req.set(http::field::host, "center.test");
    return ex;
  }
};

TEST_F(Sessions, WhoIsAsking) {
  const std::string bearer = sessionFor("b@example.com");
  const std::string cookie = sessionFor("c@example.com", account::kKindWeb);
  struct Case {
    const char* name;
    std::string authorization, cookie;
    unsigned status;
    std::string email;
  };
  // A Bearer header decides alone: a stale token gives 401 even beside a valid cookie. Another
  // scheme, such as Basic, is passed over and the cookie is used. Blanks around the token are
  // dropped, and of two kv_session cookies the first wins.
  const Case cases[] = {
      {"bearer", "Bearer " + bearer, "", 200, "b@example.com"},
      {"bearer with blanks", "Bearer   " + bearer + " ", "", 200, "b@example.com"},
      {"cookie", "", "theme=dark; kv_session=" + cookie, 200, "c@example.com"},
      {"first cookie counts", "", "kv_session=" + cookie + "; kv_session=junk", 200, "c@example.com"},
      {"stale bearer beats a valid cookie", "Bearer stale", "kv_session=" + cookie, 401, ""},
      {"basic auth is not a bearer", "Basic eDp5", "kv_session=" + cookie, 200, "c@example.com"},
      {"nobody", "", "", 401, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange ex = get("/api/auth/me");
    // An empty string in the table stands for an absent header, not for a header with an empty
    // value.
    if (!c.authorization.empty()) ex.req.set(http::field::authorization, c.authorization);
    if (!c.cookie.empty()) ex.req.set(http::field::cookie, c.cookie);
    call(authMe(s_), ex);
    EXPECT_EQ(ex.res.result_int(), c.status);
    // Checked for the 401 rows too, since a cached answer could outlive a later sign-in or
    // sign-out.
    EXPECT_EQ(ex.res[http::field::cache_control], "no-store, no-cache, must-revalidate");
    if (c.status == 200) {
      EXPECT_EQ(body(ex)["email"], c.email);
      EXPECT_TRUE(body(ex).contains("created_at"));
    } else {
      EXPECT_EQ(body(ex)["error"], "未登录");
    }
  }
}

// Another site's page can post a text/plain form whose body reads as JSON,
// and any page can name its own origin: neither may act on an account.
TEST_F(Sessions, CrossSitePostsDoNotAct) {
  struct Case {
    const char* name;
    std::string contentType, origin;
    bool jsonRefused, logoutRefused;  // jsonRefused: every JSON-only endpoint
  };
  // Without an Origin the content type decides: text/plain is refused and JSON admitted. With JSON
  // the Origin decides, and null counts as foreign.
  const Case cases[] = {
      {"text/plain form", "text/plain", "", true, true},
      // The logout page's own form is urlencoded; a JSON endpoint never takes one.
      {"urlencoded, same origin", "application/x-www-form-urlencoded", "http://center.test", true, false},
      {"urlencoded, foreign origin", "application/x-www-form-urlencoded", "http://127.0.0.2:8080", true,
       true},
      {"foreign origin", "application/json", "http://127.0.0.2:8080", true, true},
      {"opaque origin", "application/json", "null", true, true},
      {"same origin", "application/json", "http://center.test", false, false},
      {"no origin (a program)", "application/json; charset=utf-8", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Admitted, these answer something else: a 400 for the wrong code, a
    // code mail, a 404 for the missing report.
    const struct {
      std::string target, body;
      Handler handler;
    } endpoints[] = {
        {"/api/auth/verify", R"({"email":"victim@example.com","code":"1"})", authVerify(s_)},
        {"/api/auth/start", R"({"email":"victim@example.com"})", authStart(s_)},
        {"/api/reports/ABCDEF/email", R"({"to":["victim@example.com"]})", emailReport(s_)},
    };
    for (const auto& e : endpoints) {
      SCOPED_TRACE(e.target);
      Exchange ex = request(http::verb::post, e.target, e.body);
      ex.params["short"] = "ABCDEF";
      ex.req.set(http::field::host, "center.test");
      if (!c.contentType.empty()) ex.req.set(http::field::content_type, c.contentType);
      if (!c.origin.empty()) ex.req.set(http::field::origin, c.origin);
      ex.remoteHost = "198.51.100." + std::to_string(&c - cases);  // each row its own hourly limits
      // Rows share the outbox and an admitted request may add mail to it, so the count is taken
      // anew before each call.
      const size_t mailsBefore = outbox().size();
      call(e.handler, ex);
      EXPECT_EQ(ex.res.result_int() == 403, c.jsonRefused) << ex.res.body();
      if (c.jsonRefused) {
        EXPECT_EQ(body(ex)["error"], "请求来源不被接受");
        EXPECT_EQ(outbox().size(), mailsBefore) << "a refused request sends nothing";
      }
    }

    // Each row gets a fresh session, since an admitted logout ends it. The body stays {} even for
    // the form rows, so the headers alone separate them.
    const std::string token = sessionFor("victim@example.com", account::kKindWeb);
    Exchange out = request(http::verb::post, "/api/auth/logout", "{}");
    out.req.set(http::field::host, "center.test");
    out.req.set(http::field::cookie, "kv_session=" + token);
    if (!c.contentType.empty()) out.req.set(http::field::content_type, c.contentType);
    if (!c.origin.empty()) out.req.set(http::field::origin, c.origin);
    call(authLogout(s_), out);
    EXPECT_EQ(out.res.result_int() == 403, c.logoutRefused);
    EXPECT_EQ(acct_->Lookup(token).has_value(), c.logoutRefused)
        << "only an admitted logout ends the session";
  }
}

TEST_F(Sessions, LogoutAsFormOrJSON) {
  struct Case {
    const char* name;
    std::string contentType;
    bool signedIn;
    unsigned status;
  };
  // The content type picks the answer: a form gets a redirect to the start page, JSON gets an ok
  // body. Being signed in changes neither.
  const Case cases[] = {
      {"the page's own form", "application/x-www-form-urlencoded", true, 303},
      {"JSON", "application/json", true, 200},
      {"JSON, not signed in", "application/json", false, 200},
      {"form, not signed in", "application/x-www-form-urlencoded", false, 303},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created even when the row sends no cookie, so the last check can show that a logout without
    // a token leaves this session alone.
    const std::string token = sessionFor("l@example.com", account::kKindWeb);
    Exchange ex = request(http::verb::post, "/api/auth/logout",
                          c.contentType.starts_with("application/json") ? "{}" : "");
    ex.req.set(http::field::host, "center.test");
    ex.req.set(http::field::origin, "http://center.test");
    ex.req.set(http::field::content_type, c.contentType);
    if (c.signedIn) ex.req.set(http::field::cookie, "kv_session=" + token);
    call(authLogout(s_), ex);
    EXPECT_EQ(ex.res.result_int(), c.status);
    if (c.status == 303) {
      EXPECT_EQ(ex.res[http::field::location], "/");
    }
    if (c.status == 200) {
      EXPECT_EQ(ex.res.body(), "{\"ok\":true}\n");
    }
    // Max-Age=0 makes the browser drop the cookie. It is sent whether or not the request carried
    // one.
    EXPECT_EQ(setCookies(ex),
              std::vector<std::string>{"kv_session=; Max-Age=0; Path=/; HttpOnly; SameSite=Lax"});
    // EXPECT_NE on two flags wants exactly one to be true: signed in, the session is gone; not
    // signed in, it still exists.
    EXPECT_NE(acct_->Lookup(token).has_value(), c.signedIn);
  }
}

TEST_F(Sessions, CookieIsSecureBehindAnHTTPSOrigin) {
  Exchange proxied = request(http::verb::post, "/api/auth/logout", "{}");
  proxied.req.set(http::field::content_type, "application/json");
  proxied.req.set(http::field::host, "center.test");
  // The forwarded scheme is enough to add Secure. LogoutAsFormOrJSON sends no such header and
  // expects the same cookie without it.
  proxied.req.set("X-Forwarded-Proto", "https");
  call(authLogout(s_), proxied);
  EXPECT_EQ(setCookies(proxied)[0], "kv_session=; Max-Age=0; Path=/; HttpOnly; SameSite=Lax; Secure");

  // The configured origin ends in a slash and the Origin header below does not, so the comparison
  // has to allow for that or verify would answer 403.
  s_.origin = "https://korvane.example.com/";
  // The code comes straight from the account store, so no mail has to be read for it.
  const std::string code = *acct_->IssueCode("s@example.com");
  Exchange ex = jsonPost("/api/auth/verify", R"({"email":"s@example.com","code":")" + code + R"("})");
  ex.req.set(http::field::origin, "https://korvane.example.com");
  call(authVerify(s_), ex);
  ASSERT_EQ(ex.res.result_int(), 200u) << ex.res.body();
  EXPECT_TRUE(setCookies(ex)[0].ends_with("; Path=/; HttpOnly; SameSite=Lax; Secure")) << setCookies(ex)[0];
}

TEST_F(Sessions, HandoffWorksOnce) {
  // A request without a token and one with a dead token get different messages, so a caller can
  // tell "not signed in" from "expired".
  Exchange none = request(http::verb::post, "/api/auth/handoff");
  call(authHandoff(s_), none);
  EXPECT_EQ(body(none)["error"], "未登录");
  Exchange stale = request(http::verb::post, "/api/auth/handoff");
  stale.req.set(http::field::authorization, "Bearer gone");
  call(authHandoff(s_), stale);
  EXPECT_EQ(stale.res.result_int(), 401u);
  EXPECT_EQ(body(stale)["error"], "登录已失效，请重新登录");

  Exchange issue = request(http::verb::post, "/api/auth/handoff");
  issue.req.set(http::field::authorization, "Bearer " + sessionFor("h@example.com"));
  call(authHandoff(s_), issue);
  ASSERT_EQ(issue.res.result_int(), 200u);
  const std::string url = body(issue)["url"];
  ASSERT_TRUE(url.starts_with("/auth/handoff?c="));

  // This request carries no token of its own: the code in the link alone signs the browser in.
  Exchange first = get(url);
  call(handoffRedeem(s_), first);
  EXPECT_EQ(first.res.result_int(), 303u);
  EXPECT_EQ(first.res[http::field::location], "/me");
  // Keeps the link, and the code in it, out of the Referer header of the next request.
  EXPECT_EQ(first.res["Referrer-Policy"], "no-referrer");
  const std::string cookie = setCookies(first).at(0);
  // 11 is the length of "kv_session=" and the value runs to the first semicolon. In
  // "kv_session=AB; Path=/" that is at 13, which leaves 13 - 11 = 2 characters.
  const std::string token = cookie.substr(11, cookie.find(';') - 11);
  EXPECT_EQ(acct_->Lookup(token)->Email, "h@example.com");

  // The code is spent by now, so the same link leads to the login page and sets no cookie.
  Exchange second = get(url);
  call(handoffRedeem(s_), second);
  EXPECT_EQ(second.res[http::field::location], "/login?next=/me");
  EXPECT_TRUE(setCookies(second).empty());
}

TEST(LoginTarget, OnlyLocalPaths) {
  // Browsers read //evil as another host and treat /\evil the same way, so a leading slash alone
  // does not make a path local. Refused or empty input falls back to /me; a query string is kept.
  const std::pair<const char*, const char*> cases[] = {
      {"/r/3FA9C0", "/r/3FA9C0"}, {"/me", "/me"},          {"", "/me"},     {"//evil", "/me"},
      {"/\\evil", "/me"},         {"https://evil", "/me"}, {"evil", "/me"}, {"/reports?x=1", "/reports?x=1"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(loginTarget(in), want);
  }
}

TEST_F(Sessions, LoginPageRedirectsTheSignedInAndShowsTheNoticeWithoutMail) {
  // %2F%2F decodes to //, so the target has to be judged after decoding. The script then holds the
  // fallback.
  Exchange page = get("/login?next=%2F%2Fevil");
  call(loginPage(s_), page);
  ASSERT_EQ(page.res.result_int(), 200u);
  EXPECT_NE(page.res.body().find("var next = \"/me\";"), std::string::npos);
  // %22 and %3C are a quote and a less-than sign. They pass the local-path check, so they must be
  // escaped inside the script string, where a bare quote would end it.
  Exchange quoted = get("/login?next=/r/AB%22%3C");
  call(loginPage(s_), quoted);
  EXPECT_NE(quoted.res.body().find("var next = \"/r/AB\\x22\\x3c\";"), std::string::npos)
      << "escaped for the script";
  EXPECT_NE(page.res.body().find("验证码由 korvane &lt;noreply@center.test&gt; 发出，10 分钟内有效"),
            std::string::npos);

  Exchange signedIn = get("/login?next=/r/ABC");
  signedIn.req.set(http::field::cookie, "kv_session=" + sessionFor("p@example.com", account::kKindWeb));
  call(loginPage(s_), signedIn);
  EXPECT_EQ(signedIn.res.result_int(), 303u);
  EXPECT_EQ(signedIn.res[http::field::location], "/r/ABC");

  // Comes last because it takes mail away from the center, while the first page above must still
  // show the sender notice.
  noMail();
  Exchange off = get("/login");
  call(loginPage(s_), off);
  EXPECT_NE(off.res.body().find("这台中心没有配置发信，暂时不能登录。"), std::string::npos);
  EXPECT_EQ(off.res.body().find("id=\"step1\""), std::string::npos);
}

}  // namespace
}  // namespace korvane::center
