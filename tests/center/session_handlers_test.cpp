/*
 * Drives the account handlers directly with requests built in memory: who is signed in, logout,
 * the handoff link, the login page and the refusal of posts from other sites. A test gets a token
 * from sessionFor, sends it as a bearer or a cookie, runs the handler through call, then checks
 * the answer and asks acct_ whether the session or handoff still stands. The handlers are built
 * from the shared s_, so a change to its origin or mail setup holds for the later calls of that
 * test. The LoginTarget test needs none of this and checks the path filter alone.
 */
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "center/account_web.h"

namespace korvane::center {
namespace {

class Sessions : public testing::AccountFixture {
 protected:
  // A GET with the Host header a browser would send; the target may carry a query, as the handoff
  // link and the login page need.
  Exchange get(const std::string& target) {
    Exchange ex = request(http::verb::get, target);
    ex.req.set(http::field::host, "center.test");
    return ex;
  }
};

// A Bearer in the Authorization header decides alone, even when its token is unknown; any other
// scheme leaves the choice to the cookie. So "Bearer stale" beside a valid cookie is a 401, while
// "Basic eDp5" beside the same cookie is a 200.
TEST_F(Sessions, WhoIsAsking) {
  // The two sessions belong to different accounts, so the email in the answer shows which
  // credential was used.
  const std::string bearer = sessionFor("b@example.com");
  const std::string cookie = sessionFor("c@example.com", account::kKindWeb);
  struct Case {
    const char* name;
    std::string authorization, cookie;
    unsigned status;
    std::string email;
  };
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
    if (!c.authorization.empty()) ex.req.set(http::field::authorization, c.authorization);
    if (!c.cookie.empty()) ex.req.set(http::field::cookie, c.cookie);
    call(authMe(s_), ex);
    EXPECT_EQ(ex.res.result_int(), c.status);
    // Expected on the 401 rows too: a cached refusal would outlive the login that follows it.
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
    // An empty string leaves the header out of the request altogether.
    std::string contentType, origin;
    // jsonRefused: every JSON-only endpoint; formRefused: the logout and the
    // handoff confirmation, which the site's own forms post.
    bool jsonRefused, formRefused;
  };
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
      // The handler runs without routing, so the path's ABCDEF has to be put into params by hand.
      ex.params["short"] = "ABCDEF";
      ex.req.set(http::field::host, "center.test");
      if (!c.contentType.empty()) ex.req.set(http::field::content_type, c.contentType);
      if (!c.origin.empty()) ex.req.set(http::field::origin, c.origin);
      // The pointer difference is the row's index, so the third row comes from 198.51.100.2. This
      // needs c to be a reference into the array; with a copy the subtraction would be
      // meaningless.
      ex.remoteHost = "198.51.100." + std::to_string(&c - cases);  // each row its own hourly limits
      // The outbox still holds mail from earlier rows that were admitted, so only the difference
      // tells whether this request sent one.
      const size_t mailsBefore = outbox().size();
      call(e.handler, ex);
      // Compares two booleans: an admitted row passes on any status but 403, because the endpoints
      // then answer differently.
      EXPECT_EQ(ex.res.result_int() == 403, c.jsonRefused) << ex.res.body();
      if (c.jsonRefused) {
        EXPECT_EQ(body(ex)["error"], "请求来源不被接受");
        EXPECT_EQ(outbox().size(), mailsBefore) << "a refused request sends nothing";
      }
    }

    // A new session for each row, since an admitted logout ends it.
    const std::string token = sessionFor("victim@example.com", account::kKindWeb);
    Exchange out = request(http::verb::post, "/api/auth/logout", "{}");
    out.req.set(http::field::host, "center.test");
    out.req.set(http::field::cookie, "kv_session=" + token);
    if (!c.contentType.empty()) out.req.set(http::field::content_type, c.contentType);
    if (!c.origin.empty()) out.req.set(http::field::origin, c.origin);
    call(authLogout(s_), out);
    EXPECT_EQ(out.res.result_int() == 403, c.formRefused);
    EXPECT_EQ(acct_->Lookup(token).has_value(), c.formRefused) << "only an admitted logout ends the session";

    // Another site's page posting a handoff of the attacker's own account.
    const std::string handoff = *acct_->IssueHandoff(userID_);
    Exchange in = request(http::verb::post, "/auth/handoff", "c=" + handoff);
    in.req.set(http::field::host, "center.test");
    if (!c.contentType.empty()) in.req.set(http::field::content_type, c.contentType);
    if (!c.origin.empty()) in.req.set(http::field::origin, c.origin);
    call(handoffConfirm(s_), in);
    // Status, cookie and handoff must agree. A refusal that still set a cookie or used up the code
    // would pass a check of the status alone.
    EXPECT_EQ(in.res.result_int() == 403, c.formRefused);
    EXPECT_EQ(setCookies(in).empty(), c.formRefused) << "only an admitted confirmation signs in";
    EXPECT_EQ(acct_->PeekHandoff(handoff).has_value(), c.formRefused) << "a refused post spends nothing";
  }
}

// The content type picks the shape of the answer: a form post comes from a page, so it gets a 303
// to /, while JSON gets a 200 with a body. Being signed in changes neither, and the cookie is
// cleared in each row.
TEST_F(Sessions, LogoutAsFormOrJSON) {
  struct Case {
    const char* name;
    std::string contentType;
    bool signedIn;
    unsigned status;
  };
  const Case cases[] = {
      {"the page's own form", "application/x-www-form-urlencoded", true, 303},
      {"JSON", "application/json", true, 200},
      {"JSON, not signed in", "application/json", false, 200},
      {"form, not signed in", "application/x-www-form-urlencoded", false, 303},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created even for the rows that don't send it, so that the last check has a session that must
    // survive.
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
    // Max-Age=0 makes the browser drop the cookie at once. Path has to match the one the cookie
    // was set with, since browsers tell cookies apart by name and path, and a mismatch would leave
    // the old one in place.
    EXPECT_EQ(setCookies(ex),
              std::vector<std::string>{"kv_session=; Max-Age=0; Path=/; HttpOnly; SameSite=Lax"});
    // Two booleans that must differ: signed in, the token is gone; not signed in, it was never
    // sent and is still valid.
    EXPECT_NE(acct_->Lookup(token).has_value(), c.signedIn);
  }
}

// The Secure attribute can come from two places: the proxy's X-Forwarded-Proto when no origin is
// configured, or a configured origin that starts with https.
TEST_F(Sessions, CookieIsSecureBehindAnHTTPSOrigin) {
  // With no origin configured, the request's own headers have to tell the scheme.
  s_.origin.clear();
  Exchange proxied = request(http::verb::post, "/api/auth/logout", "{}");
  proxied.req.set(http::field::content_type, "application/json");
  proxied.req.set(http::field::host, "center.test");
  proxied.req.set("X-Forwarded-Proto", "https");
  call(authLogout(s_), proxied);
  EXPECT_EQ(setCookies(proxied)[0], "kv_session=; Max-Age=0; Path=/; HttpOnly; SameSite=Lax; Secure");

  // The configured origin ends in a slash and the Origin header below does not, yet the post must
  // be accepted, so the two can't be compared as raw text.
  s_.origin = "https://korvane.example.com/";
  const std::string code = *acct_->IssueCode("s@example.com");
  Exchange ex = jsonPost("/api/auth/verify", R"({"email":"s@example.com","code":")" + code + R"("})");
  ex.req.set(http::field::origin, "https://korvane.example.com");
  call(authVerify(s_), ex);
  ASSERT_EQ(ex.res.result_int(), 200u) << ex.res.body();
  // Only the tail is compared, because the token in front isn't known here.
  EXPECT_TRUE(setCookies(ex)[0].ends_with("; Path=/; HttpOnly; SameSite=Lax; Secure")) << setCookies(ex)[0];
}

// Follows one handoff through its life: a signed-in client asks for a link, opening it shows a
// question, the page's post signs the browser in, and after that both the post and the link lead
// to the login page. Each step builds on the one before, so the order is fixed.
TEST_F(Sessions, HandoffAsksThenSignsInOnce) {
  Exchange none = request(http::verb::post, "/api/auth/handoff");
  call(authHandoff(s_), none);
  EXPECT_EQ(body(none)["error"], "未登录");
  Exchange stale = request(http::verb::post, "/api/auth/handoff");
  stale.req.set(http::field::authorization, "Bearer gone");
  call(authHandoff(s_), stale);
  EXPECT_EQ(stale.res.result_int(), 401u);
  // A token that was sent but isn't known gets its own text here, while /api/auth/me answers 未登录
  // for it as well.
  EXPECT_EQ(body(stale)["error"], "登录已失效，请重新登录");

  Exchange issue = request(http::verb::post, "/api/auth/handoff");
  issue.req.set(http::field::authorization, "Bearer " + sessionFor("h@example.com"));
  call(authHandoff(s_), issue);
  ASSERT_EQ(issue.res.result_int(), 200u);
  const std::string url = body(issue)["url"];
  // This prefix is 16 characters long, which is why substr(16) below yields the code alone. Change
  // one and the other must follow.
  ASSERT_TRUE(url.starts_with("/auth/handoff?c="));

  // Opening the link only asks, naming the account; it can be opened again.
  for (int i = 0; i < 2; ++i) {
    Exchange page = get(url);
    call(handoffRedeem(s_), page);
    ASSERT_EQ(page.res.result_int(), 200u);
    EXPECT_TRUE(setCookies(page).empty()) << "opening the link signs nobody in";
    // The query holds the code, so other sites must not receive it as a referrer. The policy
    // no-referrer would be too strict: browsers then send "Origin: null" with the page's own post,
    // and a null origin is refused.
    EXPECT_EQ(page.res["Referrer-Policy"], "same-origin");
    // No other page may frame this one, or a visitor could be led to press its button without
    // seeing what it confirms.
    EXPECT_NE(page.res["Content-Security-Policy"].find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_NE(page.res.body().find("<b id=\"account\">h***@example.com</b>"), std::string::npos);
    EXPECT_NE(page.res.body().find("<form method=\"post\" action=\"/auth/handoff\">"), std::string::npos);
    EXPECT_NE(page.res.body().find("value=\"" + url.substr(16) + "\""), std::string::npos);
  }

  // The page's post spends it and signs in, once.
  Exchange first = confirmHandoff(url.substr(16));
  EXPECT_EQ(first.res.result_int(), 303u);
  EXPECT_EQ(first.res[http::field::location], "/me");
  const std::string cookie = setCookies(first).at(0);
  // "kv_session=" is 11 characters long, so the token runs from there to the first semicolon. In
  // "kv_session=abc; Path=/" the semicolon is at 14, which gives a length of 3.
  const std::string token = cookie.substr(11, cookie.find(';') - 11);
  EXPECT_EQ(acct_->Lookup(token)->Email, "h@example.com");

  // The same code again: no cookie, and a redirect to the login instead of an error page.
  Exchange second = confirmHandoff(url.substr(16));
  EXPECT_EQ(second.res[http::field::location], "/login?next=/me");
  EXPECT_TRUE(setCookies(second).empty());
  Exchange spent = get(url);
  call(handoffRedeem(s_), spent);
  EXPECT_EQ(spent.res.result_int(), 303u);
  EXPECT_EQ(spent.res[http::field::location], "/login?next=/me");
}

// A target is kept if it starts with exactly one slash and holds no backslash, blank or control
// character, DEL included; the other rows fall back to /me. Browsers read a backslash as a slash,
// so /\evil would leave the site just as //evil does.
TEST(LoginTarget, OnlyLocalPaths) {
  // The input is a std::string because one row has a NUL inside. Without its explicit length of 5,
  // "/me\0x" would end at /me and the row would pass without testing anything.
  const std::pair<std::string, const char*> cases[] = {
      {"/r/3FA9C0", "/r/3FA9C0"},
      {"/me", "/me"},
      {"", "/me"},
      {"//evil", "/me"},
      {"/\\evil", "/me"},
      {"https://evil", "/me"},
      {"evil", "/me"},
      {"/reports?x=1", "/reports?x=1"},
      {"/r/AB\"<", "/r/AB\"<"},  // the script's escaping keeps these text
      // Browsers drop tabs and line breaks, so these would lead to //evil.example.
      {"/\t/evil.example", "/me"},
      {"/\n/evil.example", "/me"},
      {"/\r\nSet-Cookie: kv_session=EVIL; Path=/", "/me"},
      {std::string("/me\0x", 5), "/me"},
      {"/ /evil.example", "/me"},
      {"/x\\y", "/me"},
      {"/\x7f/x", "/me"},
      {"/\x1b[2J", "/me"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(loginTarget(in), want);
  }
}

// The login page's own redirect: whatever next says, one Location header.
TEST_F(Sessions, LoginRedirectNeverCarriesAHeaderOfTheRequest) {
  const std::string cookie = "kv_session=" + sessionFor("p@example.com", account::kKindWeb);
  // Once decoded, these hold a line break, a tab, a NUL and a backslash. The LoginTarget rows pass
  // such characters in directly; here they also go through the query's decoding.
  for (const char* next :
       {"/%0D%0ASet-Cookie:%20kv_session=EVIL;%20Path=/", "/%09/evil.example", "/%00x", "/%5Cevil"}) {
    SCOPED_TRACE(next);
    Exchange ex = get(std::string("/login?next=") + next);
    ex.req.set(http::field::cookie, cookie);
    call(loginPage(s_), ex);
    EXPECT_EQ(ex.res.result_int(), 303u);
    EXPECT_EQ(ex.res[http::field::location], "/me");
    // If the line break got through, the text after it would become a header of its own and show
    // up here as a cookie.
    EXPECT_TRUE(setCookies(ex).empty());
  }
}

TEST_F(Sessions, LoginPageRedirectsTheSignedInAndShowsTheNoticeWithoutMail) {
  // Decoded, next is //evil, which a browser takes for another host, so the page falls back to
  // /me.
  Exchange page = get("/login?next=%2F%2Fevil");
  call(loginPage(s_), page);
  ASSERT_EQ(page.res.result_int(), 200u);
  EXPECT_NE(page.res.body().find("var next = \"/me\";"), std::string::npos);
  // A quote would end the script's string and a < could begin a closing script tag. Both become \x
  // escapes, which the script reads back as the same characters; HTML entities would not do, as
  // browsers don't decode them inside a script.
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

  // Stays last in the test: the first page above needs mail set up to name the sender.
  noMail();
  Exchange off = get("/login");
  call(loginPage(s_), off);
  EXPECT_NE(off.res.body().find("这台中心没有配置发信，暂时不能登录。"), std::string::npos);
  // The first step of the form must be gone too, since a code asked for here could not be sent.
  EXPECT_EQ(off.res.body().find("id=\"step1\""), std::string::npos);
}

}  // namespace
}  // namespace korvane::center
