/*
 * Starts further korvanectl processes with different mail settings and checks what each does at
 * start and when a login is requested. Each child gets its own data directory under the fixture's
 * and is judged by exit code, log text and HTTP answers. In the delivery test a local ResendStub
 * takes the place of the mail service, so the mail can be read back.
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
  // A child still running after ten seconds yields no exit code, which does not equal 1 and so
  // fails too.
  EXPECT_EQ(p.Wait(std::chrono::seconds(10)), 1);
  EXPECT_NE(p.Stderr().find("--mail-outbox 与环境变量 RESEND_API_KEY 不能同时使用"), std::string::npos)
      << p.Stderr();
}

TEST_F(AccountMail, ResendURLPointsTheCenterAtTheService) {
  ResendStub stub("re_test");
  const int other = FreePort();
  Process c({BinPath("korvanectl"), "--addr", "127.0.0.1:" + std::to_string(other), "--data",
             (data / "second").string(), "--resend-url", stub.URL(), "--mail-from",
             "korvane <noreply@center.test>"},
            {{"RESEND_API_KEY", "re_test"}});
  ASSERT_TRUE(WaitForPort(other)) << c.Stderr();
  EXPECT_NE(c.Stderr().find("报告转发已开：发件人 korvane <noreply@center.test>"), std::string::npos);
  const base::HttpResponse res =
      Http("POST", "http://127.0.0.1:" + std::to_string(other) + "/api/auth/start",
           R"({"email":"svc@example.com"})", {{"Content-Type", "application/json"}});
  EXPECT_EQ(res.status, 200) << res.body;
  // Fatal on purpose, because the next line indexes the first mail.
  ASSERT_EQ(stub.Mails().size(), 1u);
  EXPECT_EQ(stub.Mails()[0]["to"], nlohmann::ordered_json::array({"svc@example.com"}));
  EXPECT_EQ(stub.Rejected(), 0);
  EXPECT_EQ(c.Stderr().find("svc@example.com"), std::string::npos) << "addresses are masked in the log";
}

// Missing mail settings do not stop the center from starting: the port opens and only the login
// request is answered with 503.
TEST_F(AccountMail, WithoutAnyMailTheLoginIsOff) {
  const int other = FreePort();
  Process c({BinPath("korvanectl"), "--addr", "127.0.0.1:" + std::to_string(other), "--data",
             (data / "third").string()},
            {{"RESEND_API_KEY", ""}});
  ASSERT_TRUE(WaitForPort(other)) << c.Stderr();
  EXPECT_NE(c.Stderr().find("报告转发未开"), std::string::npos);
  const base::HttpResponse res = Http("POST", "http://127.0.0.1:" + std::to_string(other) + "/api/auth/start",
                                      R"({"email":"a@example.com"})", {{"Content-Type", "application/json"}});
  EXPECT_EQ(res.status, 503);
}

}  // namespace
}  // namespace korvane::testsupport
