// The account store failing under signed-in requests (a database gone): the
// center answers 503 with Retry-After, never a 401 or a redirect to the
// login page that tells the user they are signed out; signed-out requests
// are answered as before.

#include <gtest/gtest.h>

#include "account/errors.h"
#include "account_fixture.h"
#include "center/account_web.h"

namespace korvane::center {
namespace {

// While `down`, every call fails as a store whose database is gone does;
// otherwise the file store behind it answers.
class outageAccounts : public account::Accounts {
 public:
  // Keeps a reference and does not own the store, so `real` must outlive this object.
  explicit outageAccounts(account::Accounts& real) : real_(real) {}
  // Tests flip this between requests. A call refused while it is set does not reach the real
  // store, so codes, sessions and handoffs there stay as they were.
  bool down = false;

  std::expected<std::string, base::Error> IssueCode(const std::string& email) override {
    if (down) return std::unexpected(failure());
    return real_.IssueCode(email);
  }
  std::expected<account::Verified, base::Error> VerifyCode(const std::string& email,
                                                           std::string_view code) override {
    if (down) return std::unexpected(failure());
    return real_.VerifyCode(email, code);
  }
  std::expected<std::string, base::Error> NewSession(const std::string& userID, std::string_view kind,
                                                     std::string_view label, base::Duration lifetime) override {
    if (down) return std::unexpected(failure());
    return real_.NewSession(userID, kind, label, lifetime);
  }
  std::expected<account::User, base::Error> Lookup(std::string_view token) const override {
    if (down) return std::unexpected(failure());
    return real_.Lookup(token);
  }
  std::expected<void, base::Error> Revoke(std::string_view token) override {
    if (down) return std::unexpected(failure());
    return real_.Revoke(token);
  }
  std::expected<std::string, base::Error> IssueHandoff(const std::string& userID) override {
    if (down) return std::unexpected(failure());
    return real_.IssueHandoff(userID);
  }
  std::expected<account::User, base::Error> RedeemHandoff(std::string_view token) override {
    if (down) return std::unexpected(failure());
    return real_.RedeemHandoff(token);
  }
  std::expected<account::User, base::Error> PeekHandoff(std::string_view token) const override {
    if (down) return std::unexpected(failure());
    return real_.PeekHandoff(token);
  }
  // Sweep and Count do not look at `down`; they go to the real store during an outage too.
  std::expected<void, base::Error> Sweep() override { return real_.Sweep(); }
  int Count() const override { return real_.Count(); }

 private:
  // Wraps account::ErrStorage(), so the error carries the store's storage failure and not a
  // refusal such as an unknown token.
  static base::Error failure() {
    return base::Error::Wrap("account: pgstore: server closed the connection unexpectedly", account::ErrStorage());
  }
  account::Accounts& real_;
};

// The report is marked not public, which the private report routes below depend on.
constexpr const char* kReport =
    R"({"source":"cli","title":"端口深测","node":{"id":"kr-01"},"tests":[{"port":443,"proto":"tcp",)"
    R"("dir":"down","observed_port":443,"reach":"ok","mbps":12.5}],"verdict":{"kind":"ok","title":"一切正常"},)"
    R"("public":false})";

// Puts the outage wrapper between the center and the file store. Handlers reach accounts through
// s_.acct and so see the outage, while sessionFor and direct calls on acct_ go round it and work
// at any time.
class AccountOutage : public testing::AccountFixture {
 protected:
  // The base SetUp must run first: it opens acct_, which the wrapper refers to, and it sets
  // s_.acct, which is replaced here.
  void SetUp() override {
    AccountFixture::SetUp();
    // Request limits and mail limits share one limiter, and with it the clock limiterNow_.
    s_.reqRL = &limiter_;
    outage_ = std::make_unique<outageAccounts>(*acct_);
    s_.acct = outage_.get();
  }
  // A private report owned by the user of `token`.
  std::string privateReport(const std::string& token) {
    // Goes through the real handler, so `down` must be false here or the report is not created.
    Exchange ex = request(http::verb::post, "/api/reports", kReport);
    ex.req.set(http::field::authorization, "Bearer " + token);
    call(createReport(s_), ex);
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_EQ(ex.res.result_int(), 200u) << ex.res.body();
    return body(ex)["short"];
  }

  std::unique_ptr<outageAccounts> outage_;
};

// What one signed-in request is: its handler, and the request built from a
// session token, a handoff and the short ID of the user's private report.
struct Route {
  const char* name;
  Handler (*handler)(const server&);
  http::verb method;
  // A plain function pointer, so the lambdas in the table may capture nothing; what varies comes
  // in as the handoff and the short ID.
  std::string (*target)(const std::string& handoff, const std::string& shortID);
  std::string body;
  std::string contentType;
  // Cookie sends the token as kv_session and bearer sends it as an Authorization header. With
  // none, the request carries no session, as for the handoff link, whose secret is in its query.
  enum { cookie, bearer, none } credential;
  bool json;          // the 503 is a JSON error (else the text page)
  // Need not be a success: forwarding expects 403, which still shows that the 503 came from the
  // outage.
  unsigned upStatus;  // the answer while the store works
};

// Makes the literal a std::string. A lambda returning const char* would not convert to the
// function pointer type of `target`.
std::string at(const char* path) { return path; }

const Route kRoutes[] = {
    {"who am I", authMe, http::verb::get, [](auto&, auto&) { return at("/api/auth/me"); }, "", "", Route::cookie,
     true, 200},
    {"my reports", myReports, http::verb::get, [](auto&, auto&) { return at("/api/me/reports"); }, "", "",
     Route::bearer, true, 200},
    {"my page", mePage, http::verb::get, [](auto&, auto&) { return at("/me"); }, "", "", Route::cookie, false, 200},
    {"login page of a signed-in user", loginPage, http::verb::get,
     [](auto&, auto&) { return at("/login?next=/reports"); }, "", "", Route::cookie, false, 303},
    {"logout by JSON", authLogout, http::verb::post, [](auto&, auto&) { return at("/api/auth/logout"); }, "{}",
     "application/json", Route::cookie, true, 200},
    {"logout by the page's form", authLogout, http::verb::post, [](auto&, auto&) { return at("/api/auth/logout"); },
     "", "application/x-www-form-urlencoded", Route::cookie, false, 303},
    {"publishing under the account", createReport, http::verb::post, [](auto&, auto&) { return at("/api/reports"); },
     kReport, "application/json", Route::bearer, true, 200},
    {"a handoff link", authHandoff, http::verb::post, [](auto&, auto&) { return at("/api/auth/handoff"); }, "", "",
     Route::bearer, true, 200},
    {"opening the handoff link", handoffRedeem, http::verb::get,
     [](auto& h, auto&) { return "/auth/handoff?c=" + h; }, "", "", Route::none, false, 200},
    {"the own private report", reportPage, http::verb::get, [](auto&, auto& s) { return "/r/" + s; }, "", "",
     Route::cookie, false, 200},
    {"the own private report as JSON", reportPage, http::verb::get, [](auto&, auto& s) { return "/r/" + s + ".json"; },
     "", "", Route::cookie, true, 200},
    {"forwarding the own private report", emailReport, http::verb::post,
     [](auto&, auto& s) { return "/api/reports/" + s + "/email"; }, R"({"to":["x@example.com"]})",
     "application/json", Route::cookie, true, 403},
};

// Sends each route's request twice, first with the store down and then with it up. The second
// answer proves that the request was a good signed-in one, so the 503 was due to the outage and
// not to a malformed request.
TEST_F(AccountOutage, SignedInRequestsAnswer503NotSignedOut) {
  for (const Route& r : kRoutes) {
    SCOPED_TRACE(r.name);
    // Each route gets its own session, report and handoff, so one that ends a session or spends a
    // handoff does not disturb the next.
    const std::string token = sessionFor("o@example.com", account::kKindWeb);
    const std::string shortID = privateReport(token);
    // userID_ is set by sessionFor, which therefore has to come before this.
    const std::string handoff = *acct_->IssueHandoff(userID_);
    // Builds the request anew for each call, since an Exchange also holds the response. Both
    // copies carry the same credentials and target.
    auto build = [&] {
      Exchange ex = request(r.method, r.target(handoff, shortID), r.body);
      ex.req.set(http::field::host, "center.test");
      if (!r.contentType.empty()) ex.req.set(http::field::content_type, r.contentType);
      if (r.credential == Route::cookie) ex.req.set(http::field::cookie, "kv_session=" + token);
      if (r.credential == Route::bearer) ex.req.set(http::field::authorization, "Bearer " + token);
      // The handler is called directly, so the path parameter is filled in by hand. For
      // /r/abc.json it is "abc.json", and for /r/abc or /api/reports/abc/email it is "abc".
      ex.params["short"] = shortID + (ex.path.ends_with(".json") ? ".json" : "");
      return ex;
    };
    // Counted after privateReport has added its own, so a report published during the outage would
    // show as one more.
    const size_t stored = store_->Count().value();

    outage_->down = true;
    Exchange ex = build();
    call(r.handler(s_), ex);
    EXPECT_EQ(ex.res.result_int(), 503u) << ex.res.body();
    EXPECT_FALSE(ex.res[http::field::retry_after].empty());
    // Checked both ways: a page route must not answer with JSON, nor an API route with text.
    EXPECT_EQ(ex.res[http::field::content_type].starts_with("application/json"), r.json)
        << ex.res[http::field::content_type];
    EXPECT_TRUE(ex.res[http::field::location].empty()) << "no way to the login page";
    EXPECT_TRUE(setCookies(ex).empty()) << "the session cookie is neither cleared nor replaced";
    EXPECT_EQ(store_->Count(), stored) << "nothing is published under no one";

    // The same request while the store works: it was a signed-in one.
    outage_->down = false;
    // If the failed request had used up the session or the handoff, this one would not get its
    // expected status.
    Exchange up = build();
    call(r.handler(s_), up);
    EXPECT_EQ(up.res.result_int(), r.upStatus) << up.res.body();
  }
}

// The handoff's confirmation spends the handoff: the outage first, then the
// same handoff still signs in.
TEST_F(AccountOutage, AHandoffConfirmedDuringTheOutageIsNotSpent) {
  // Called for its side effect: it creates the user and sets userID_. The returned token is not
  // needed.
  sessionFor("h@example.com");
  const std::string handoff = *acct_->IssueHandoff(userID_);
  outage_->down = true;
  // confirmHandoff sends no session cookie, so the handoff in the form is the one credential the
  // center gets.
  const Exchange down = confirmHandoff(handoff);
  EXPECT_EQ(down.res.result_int(), 503u);
  EXPECT_FALSE(down.res[http::field::retry_after].empty());
  EXPECT_TRUE(down.res[http::field::location].empty());
  outage_->down = false;
  const Exchange up = confirmHandoff(handoff);
  EXPECT_EQ(up.res.result_int(), 303u);
  EXPECT_EQ(up.res[http::field::location], "/me");
  EXPECT_FALSE(setCookies(up).empty());
}

// Without credentials, or with a token the store does not know, the answers
// are the signed-out ones, as before.
TEST_F(AccountOutage, SignedOutRequestsAreAnsweredAsBefore) {
  // A row says whether the store is down, which cookie is sent if any, and the status and Location
  // expected.
  struct Case {
    const char* name;
    Handler (*handler)(const server&);
    std::string target, cookie;
    bool down;
    unsigned status;
    std::string location;
  };
  // Two kinds of signed-out request: one without a cookie must not turn into a 503 even with the
  // store down, and one with an unknown token, asked while the store works, must get the ordinary
  // signed-out answer.
  const Case cases[] = {
      {"who am I, no cookie, store down", authMe, "/api/auth/me", "", true, 401, ""},
      {"who am I, unknown token", authMe, "/api/auth/me", "kv_session=stale", false, 401, ""},
      {"my page, no cookie, store down", mePage, "/me", "", true, 303, "/login?next=/me"},
      {"my page, unknown token", mePage, "/me", "kv_session=stale", false, 303, "/login?next=/me"},
      {"login page, no cookie, store down", loginPage, "/login", "", true, 200, ""},
      {"login page, unknown token", loginPage, "/login", "kv_session=stale", false, 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for every row, as the rows alternate and the value would otherwise carry over.
    outage_->down = c.down;
    Exchange ex = request(http::verb::get, c.target);
    ex.req.set(http::field::host, "center.test");
    if (!c.cookie.empty()) ex.req.set(http::field::cookie, c.cookie);
    call(c.handler(s_), ex);
    EXPECT_EQ(ex.res.result_int(), c.status) << ex.res.body();
    // A missing header reads as empty text, so an empty `location` also checks that there is no
    // redirect.
    EXPECT_EQ(ex.res[http::field::location], c.location);
  }
}

}  // namespace
}  // namespace korvane::center
