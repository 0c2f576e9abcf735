/*
 * Runs the login API from end to end by calling its handlers directly. A start request mails a
 * code, the tests read that code back from the outbox, and a verify request trades it for a
 * browser cookie or a client token. The rate limiter lives through a whole test on a clock that
 * moves only when a test moves it, so the number and order of requests decide which limit answers.
 */
#include <gtest/gtest.h>

#include <regex>

#include "account/tokens.h"
#include "account_fixture.h"
#include "support/resend_stub.h"

namespace korvane::center {
namespace {

class AuthAPI : public testing::AccountFixture {
 protected:
  // Asks for a code through the API; the code read back from the outbox mail.
  std::string requestCode(const std::string& email) {
    // The address is put into the JSON unescaped, so it must hold no quotes or backslashes.
    Exchange ex = jsonPost("/api/auth/start", R"({"email":")" + email + R"("})");
    call(authStart(s_), ex);
    EXPECT_EQ(ex.res.result_int(), 200u) << ex.res.body();
    const auto mails = outbox();
    EXPECT_FALSE(mails.empty());
    // The check above does not end the function, so this return keeps back() from being called on
    // an empty list.
    if (mails.empty()) return "";
    const std::string subject = mails.back()["subject"];
    // The subject ends with the six-digit code, and the newest mail is the last one in the outbox.
    return subject.substr(subject.size() - 6);
  }
  Exchange verify(const std::string& body) {
    Exchange ex = jsonPost("/api/auth/verify", body);
    call(authVerify(s_), ex);
    return ex;
  }
};

TEST_F(AuthAPI, StartMailsACodeAndVerifyOpensASession) {
  Exchange start = jsonPost("/api/auth/start", R"({"email":"  User@Example.com "})");
  start.req.set(http::field::host, "korvane-login.evil");  // the link comes from --origin all the same
  call(authStart(s_), start);
  ASSERT_EQ(start.res.result_int(), 200u) << start.res.body();
  EXPECT_EQ(start.res.body(),
            "{\"from\":\"korvane \\u003cnoreply@center.test\\u003e\",\"ok\":true,\"ttl_min\":10}\n");
  const auto mails = outbox();
  ASSERT_EQ(mails.size(), 1u);
  // The address was sent with blanks and capitals, and the mail goes to its trimmed, lower-case
  // form. Verify below uses that form too.
  EXPECT_EQ(mails[0]["to"], base::Json::array({"user@example.com"}));
  const std::string subject = mails[0]["subject"];
  ASSERT_TRUE(std::regex_match(subject, std::regex("korvane 登录验证码 [0-9]{6}"))) << subject;
  const std::string code = subject.substr(subject.size() - 6);
  const std::string text = mails[0]["text"];
  EXPECT_NE(text.find("\n    " + code + "\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("——\nkorvane · http://center.test\n"));
  EXPECT_FALSE(mails[0].contains("attachments"));

  Exchange web = verify(R"({"email":"user@example.com","code":")" + code + R"("})");
  ASSERT_EQ(web.res.result_int(), 200u) << web.res.body();
  EXPECT_EQ(body(web), base::Json::parse(R"({"created":true,"email":"user@example.com","ok":true})"));
  const auto cookies = setCookies(web);
  ASSERT_EQ(cookies.size(), 1u);
  // 43 characters are what 32 bytes take in base64url without padding, and 2592000 seconds are 30
  // days.
  EXPECT_TRUE(
      std::regex_match(cookies[0], std::regex("kv_session=[A-Za-z0-9_-]{43}; Max-Age=2592000; Path=/; "
                                              "HttpOnly; SameSite=Lax")))
      << cookies[0];
}

TEST_F(AuthAPI, ClientLoginGetsATokenWithACleanLabel) {
  const std::string code = requestCode("cli@example.com");
  // The label holds a newline, a tab and far too many characters. The newline becomes a blank, the
  // tab goes, and the rest is cut to 80: 17 characters of words and 63 of the 200 x.
  const std::string label = "line one\nline two\t" + std::string(200, 'x');
  base::Json req = {{"email", "cli@example.com"}, {"code", code}, {"client", true}, {"label", label}};
  Exchange ex = verify(req.dump());
  ASSERT_EQ(ex.res.result_int(), 200u) << ex.res.body();
  const base::Json j = body(ex);
  // A client gets its token in the body and no cookie, the reverse of the browser login.
  EXPECT_TRUE(setCookies(ex).empty());
  const std::string token = j["token"];
  EXPECT_EQ(acct_->Lookup(token)->Email, "cli@example.com");
  std::ostringstream sessions;
  // Reads the session file itself to show that it holds the token's digest and that the token
  // appears nowhere in it.
  sessions << std::ifstream(dir_ / "accounts" / "sessions.json").rdbuf();
  const auto list = base::Json::parse(sessions.str());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["kind"], "client");
  EXPECT_EQ(list[0]["label"], "line one line two" + std::string(63, 'x'));
  EXPECT_EQ(list[0]["hash"], account::TokenDigest(token));
  EXPECT_EQ(sessions.str().find(token), std::string::npos);
}

TEST_F(AuthAPI, Refusals) {
  struct Case {
    const char* name;
    const char* target;
    std::string body;
    unsigned status;
    std::string error;
  };
  const Case cases[] = {
      {"start, not JSON", "/api/auth/start", "{", 400, "请求格式不对"},
      {"start, bad address", "/api/auth/start", R"({"email":"a@b"})", 400, "邮箱地址不合法"},
      {"start, number for address", "/api/auth/start", R"({"email":5})", 400, "请求格式不对"},
      {"verify, no code pending", "/api/auth/verify", R"({"email":"n@example.com","code":"123456"})", 400,
       "验证码不存在或已过期，请重新获取"},
      {"verify, display name", "/api/auth/verify", R"({"email":"N <n@example.com>","code":"1"})", 400,
       "邮箱地址不合法"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange ex = jsonPost(c.target, c.body);
    // No router is involved, so the target text has to choose the handler here.
    call(std::string_view(c.target) == "/api/auth/start" ? authStart(s_) : authVerify(s_), ex);
    EXPECT_EQ(ex.res.result_int(), c.status);
    EXPECT_EQ(body(ex)["error"], c.error);
  }
  // A mailer without an origin would have to take the mail's link from the
  // request: no mail is sent then (the center does not even start so).
  s_.origin.clear();
  Exchange noOrigin = jsonPost("/api/auth/start", R"({"email":"a@example.com"})");
  noOrigin.req.set(http::field::host, "korvane-login.evil");
  call(authStart(s_), noOrigin);
  EXPECT_EQ(noOrigin.res.result_int(), 503u);
  // The outbox has been left alone since the start of the test, so this covers the refused rows of
  // the table as well.
  EXPECT_TRUE(outbox().empty());
  noMail();
  Exchange off = jsonPost("/api/auth/start", R"({"email":"a@example.com"})");
  call(authStart(s_), off);
  EXPECT_EQ(off.res.result_int(), 503u);
  EXPECT_EQ(body(off)["error"], "这台中心没有配置发信，暂时不能登录");
}

TEST_F(AuthAPI, CodeRequestLimitsInOrder) {
  // One mailbox may get five codes an hour. These five also count for the client address and the
  // global key.
  for (int i = 0; i < 5; ++i) requestCode("same@example.com");
  Exchange sixth = jsonPost("/api/auth/start", R"({"email":"same@example.com"})");
  call(authStart(s_), sixth);
  EXPECT_EQ(sixth.res.result_int(), 429u);
  EXPECT_EQ(body(sixth)["error"], "这个邮箱一小时内已收到 5 封验证码，请先查收（含垃圾邮件箱），或稍后再试");
  // Five more addresses fill the client address's ten; the eleventh request is refused there.
  for (int i = 0; i < 4; ++i) requestCode("other" + std::to_string(i) + "@example.com");
  // The refused sixth request had already counted for the client address, so 5 + 1 + 4 make its
  // ten. A new mailbox is used here so that the mailbox limit cannot be what refuses it.
  Exchange eleventh = jsonPost("/api/auth/start", R"({"email":"fresh@example.com"})");
  call(authStart(s_), eleventh);
  EXPECT_EQ(eleventh.res.result_int(), 429u);
  EXPECT_EQ(body(eleventh)["error"], "同一来源请求验证码过于频繁，请一小时后再试");
  // Refused at the address key: the global key counted it, the mailbox key did not.
  EXPECT_EQ(limiter_.Hits("auth-global"), 11u);
  // Keys are checked in the order global, client address, mailbox, and a refusal stops the later
  // ones from counting. Hence 11 global hits, 10 for the address and none for this mailbox.
  EXPECT_EQ(limiter_.Hits("auth-mail:fresh@example.com"), 0u);
  EXPECT_EQ(limiter_.Hits("auth-ip:203.0.113.9"), 10u);
  // Moves the limiter's clock alone; the account store runs on now_. After the hour the same
  // address is let through again.
  limiterNow_ += std::chrono::hours(1);
  requestCode("fresh@example.com");
}

TEST_F(AuthAPI, GlobalCodeLimitAndVerifyLimit) {
  // Fills the global key directly, because real requests from one client address would be stopped
  // after ten.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(limiter_.Allow("auth-global", 300, std::chrono::hours(1)));
  Exchange ex = jsonPost("/api/auth/start", R"({"email":"g@example.com"})");
  call(authStart(s_), ex);
  EXPECT_EQ(body(ex)["error"], "登录请求太多，请稍后再试");
  // The global key refused first, so the client address was not charged.
  EXPECT_EQ(limiter_.Hits("auth-ip:203.0.113.9"), 0u);
  // Wrong attempts count even with no code pending: forty are let through to be refused as bad
  // codes, and the next gets 429.
  for (int i = 0; i < 40; ++i) verify(R"({"email":"v@example.com","code":"1"})");
  Exchange refused = verify(R"({"email":"v@example.com","code":"1"})");
  EXPECT_EQ(refused.res.result_int(), 429u);
  EXPECT_EQ(body(refused)["error"], "尝试次数过多，请一小时后再试");
}

TEST_F(AuthAPI, UpstreamRefusalOfACodeMail) {
  struct Case {
    testsupport::ResendStub::Mode mode;
    unsigned status;
    std::string error;
    const char* retryAfter;  // a failure on the center's side says when to come back
  };
  // The mail service refusing the message is answered as the caller's error, 400 with no
  // Retry-After. A failure of the service itself becomes 502 with Retry-After 5.
  const Case cases[] = {
      {testsupport::ResendStub::Mode::Refuse422, 400, "验证码发送失败：发信服务拒绝（422）：bad to", ""},
      {testsupport::ResendStub::Mode::Fail500, 502,
       "验证码发送失败：发信服务拒绝（500）：500 Internal Server Error", "5"},
  };
  for (const Case& c : cases) {
    testsupport::ResendStub stub("key", c.mode, "bad to");
    // The stub has to exist first, as the mailer takes its URL. Each pass replaces both, so no
    // mailer sends to the stub of an earlier row.
    useMailer(mailer::Config{"key", "f@center.test", stub.URL(), {}});
    Exchange ex = jsonPost("/api/auth/start", R"({"email":"up@example.com"})");
    call(authStart(s_), ex);
    EXPECT_EQ(ex.res.result_int(), c.status);
    EXPECT_EQ(body(ex)["error"], c.error);
    EXPECT_EQ(ex.res[http::field::retry_after], c.retryAfter);
  }
}

}  // namespace
}  // namespace korvane::center
