/*
 * Starts centers with different mail settings and checks which ones refuse to run, which run with
 * login switched off, and what the mail they send contains. Apart from the Host header test, which
 * uses the fixture's own center and outbox, the tests launch further center processes with their
 * own ports and data directories. A refused start shows as exit code 1 with a message on stderr,
 * and a successful one as an open port.
 */
#include "account_fixture.h"
#include "support/resend_stub.h"

namespace korvane::testsupport {
namespace {

using AccountMail = AccountCenter;

TEST_F(AccountMail, OutboxAndAnAPIKeyTogetherAreRefusedAtStart) {
  Process p({BinPath("korvanectl"), "--addr", "127.0.0.1:" + std::to_string(FreePort()), "--data",
             (data / "second").string(), "--mail-outbox", (data / "box2").string()},
            {{"RESEND_API_KEY", "re_test"}});
  EXPECT_EQ(p.Wait(std::chrono::seconds(10)), 1);
  EXPECT_NE(p.Stderr().find("--mail-outbox 与环境变量 RESEND_API_KEY 不能同时使用"), std::string::npos)
      << p.Stderr();
}

TEST_F(AccountMail, ResendURLPointsTheCenterAtTheService) {
  // Declared before the center process, so it is destroyed after it and stays reachable for as
  // long as that center runs.
  ResendStub stub("re_test");
  const int other = FreePort();
  Process c({BinPath("korvanectl"), "--addr", "127.0.0.1:" + std::to_string(other), "--data",
             (data / "second").string(), "--resend-url", stub.URL(), "--mail-from",
             "korvane <noreply@center.test>", "--origin", "https://korvane.example.com"},
            {{"RESEND_API_KEY", "re_test"}});
  ASSERT_TRUE(WaitForPort(other)) << c.Stderr();
  EXPECT_NE(c.Stderr().find("报告转发已开：发件人 korvane <noreply@center.test>"), std::string::npos);
  const base::HttpResponse res =
      Http("POST", "http://127.0.0.1:" + std::to_string(other) + "/api/auth/start",
           R"({"email":"svc@example.com"})", {{"Content-Type", "application/json"}});
  EXPECT_EQ(res.status, 200) << res.body;
  // There is no wait here: the mail has to have reached the service by the time the start request
  // is answered.
  ASSERT_EQ(stub.Mails().size(), 1u);
  EXPECT_EQ(stub.Mails()[0]["to"], nlohmann::ordered_json::array({"svc@example.com"}));
  EXPECT_EQ(stub.Rejected(), 0);
  EXPECT_EQ(c.Stderr().find("svc@example.com"), std::string::npos) << "addresses are masked in the log";
}

// Mail configured without --origin would have to take its links from a
// request's Host header: the center refuses to start, in one line.
TEST_F(AccountMail, MailWithoutAnOriginIsRefusedAtStart) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
  };
  // Each row turns on one way of sending mail and leaves out --origin. The outbox row also sets
  // the API key to an empty value, so that the two settings don't clash and hide the message under
  // test.
  const Case cases[] = {
      {"an API key", {}, {{"RESEND_API_KEY", "re_test"}}},
      {"an outbox", {"--mail-outbox", (data / "box3").string()}, {{"RESEND_API_KEY", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {BinPath("korvanectl"), "--addr",
                                     "127.0.0.1:" + std::to_string(FreePort()), "--data",
                                     (data / "fourth").string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Process p(argv, c.env);
    EXPECT_EQ(p.Wait(std::chrono::seconds(10)), 1);
    const std::string err = p.Stderr();
    EXPECT_NE(err.find("却没有 --origin：邮件里的链接只取自 --origin"), std::string::npos) << err;
    // Counting newlines holds the refusal to a single line, with no usage text or second error
    // after it.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// The login mail's link is the center's own whatever Host the request names.
TEST_F(AccountMail, LoginMailLinksNeverComeFromTheHostHeader) {
  for (const char* host : {"korvane-login.evil", "127.0.0.1:1"}) {
    SCOPED_TRACE(host);
    // Mails accumulate over the loop. In the second round this is 1, so waitCode() waits for mail
    // 2, counted from one, and at(1) below reads that same mail, counted from zero.
    const size_t before = mails().size();
    const base::HttpResponse res = Http("POST", url("/api/auth/start"), R"({"email":"victim@example.com"})",
                                        {{"Content-Type", "application/json"}, {"Host", host}});
    ASSERT_EQ(res.status, 200) << res.body;
    waitCode(before + 1);
    const std::string text = mails().at(before)["text"];
    EXPECT_TRUE(text.ends_with("——\nkorvane · " + base() + "\n")) << text;
    EXPECT_EQ(text.find(host), std::string::npos);
  }
}

TEST_F(AccountMail, WithoutAnyMailTheLoginIsOff) {
  const int other = FreePort();
  Process c({BinPath("korvanectl"), "--addr", "127.0.0.1:" + std::to_string(other), "--data",
             (data / "third").string()},
            {{"RESEND_API_KEY", ""}});
  ASSERT_TRUE(WaitForPort(other)) << c.Stderr();
  EXPECT_NE(c.Stderr().find("报告转发未开"), std::string::npos);
  const base::HttpResponse res = Http("POST", "http://127.0.0.1:" + std::to_string(other) + "/api/auth/start",
                                      R"({"email":"a@example.com"})", {{"Content-Type", "application/json"}});
  // Missing mail settings don't stop the center from starting; only the login request is turned
  // away.
  EXPECT_EQ(res.status, 503);
}

}  // namespace
}  // namespace korvane::testsupport
