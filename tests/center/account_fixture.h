#pragma once
// The center fixture with accounts and mail: an account store and a rate
// limiter on the fixture's clock, and a mailer writing into an outbox (or,
// for forwarding tests, posting to a Resend stand-in).

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "account/store.h"
#include "base/json.h"
#include "fixture.h"
#include "mailer/mailer.h"
#include "mailer/rate_limiter.h"

namespace korvane::center::testing {

class AccountFixture : public CenterFixture {
 protected:
  void SetUp() override {
    CenterFixture::SetUp();
    auto acct = account::Open(dir_ / "accounts", [this] { return now_; });
    ASSERT_TRUE(acct.has_value());
    acct_ = std::move(*acct);
    s_.acct = acct_.get();
    s_.mailRL = &limiter_;
    s_.origin = "http://center.test";  // mail is on only with an origin
    useMailer(
        mailer::Config{"", "korvane <noreply@center.test>", mailer::kDefaultResendURL, dir_ / "outbox"});
  }

  void useMailer(mailer::Config c) {
    std::filesystem::create_directories(dir_ / "outbox");
    mail_ = std::make_unique<mailer::Mailer>(std::move(c));
    s_.mail = mail_.get();
    s_.mailOn = true;
    s_.mailFrom = mail_->From();
  }
  void noMail() {
    s_.mail = nullptr;
    s_.mailOn = false;
    s_.mailFrom.clear();
  }

  // The mails in the outbox, oldest first.
  std::vector<base::Json> outbox() const {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "outbox")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<base::Json> out;
    for (const auto& f : files) {
      std::ostringstream text;
      text << std::ifstream(f).rdbuf();
      out.push_back(base::Json::parse(text.str()));
    }
    return out;
  }

  static Exchange jsonPost(const std::string& target, const std::string& body) {
    Exchange ex = request(http::verb::post, target, body);
    ex.req.set(http::field::content_type, "application/json");
    ex.req.set(http::field::host, "center.test");
    return ex;
  }
  // A logged-in user's token of the given kind, through the store itself.
  std::string sessionFor(const std::string& email, std::string_view kind = account::kKindClient) {
    auto code = acct_->IssueCode(email);
    auto v = acct_->VerifyCode(email, *code);
    EXPECT_TRUE(v.has_value());
    userID_ = v->user.ID;
    return *acct_->NewSession(v->user.ID, kind, "test", std::chrono::hours(1));
  }
  static std::vector<std::string> setCookies(const Exchange& ex) {
    std::vector<std::string> out;
    const auto [first, last] = ex.res.equal_range(http::field::set_cookie);
    for (auto f = first; f != last; ++f) out.emplace_back(f->value());
    return out;
  }
  static base::Json body(const Exchange& ex) { return base::Json::parse(ex.res.body(), nullptr, false); }
  // The handoff page's own post of `token`, answered.
  Exchange confirmHandoff(const std::string& token) {
    Exchange ex = request(http::verb::post, "/auth/handoff", "c=" + token);
    ex.req.set(http::field::host, "center.test");
    ex.req.set(http::field::content_type, "application/x-www-form-urlencoded");
    ex.req.set(http::field::origin, "http://center.test");
    call(handoffConfirm(s_), ex);
    return ex;
  }

  std::unique_ptr<account::Store> acct_;
  mailer::RateLimiter::Clock::time_point limiterNow_{std::chrono::hours(1000)};
  mailer::RateLimiter limiter_{[this] { return limiterNow_; }};
  std::unique_ptr<mailer::Mailer> mail_;
  std::string userID_;
};

}  // namespace korvane::center::testing
