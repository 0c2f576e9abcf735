/*
 * Runs the account calls against a fake HTTP center that gives a fixed answer, with logins stored
 * in a private configuration directory. It follows a login from the center's reply to the stored
 * file, then the use of that stored token by Me and Logout.
 */
#include "clientauth/api.h"
#include "fixture.h"
#include "support/fake_http.h"

namespace korvane::clientauth {
namespace {

using testsupport::FakeHttp;
using testsupport::HttpAnswer;
using ApiTest = testing::ConfigDirTest;

TEST_F(ApiTest, AnswersBecomeErrorsOrCredentials) {
  struct Case {
    const char* name;
    std::string answer;
    std::string wantError;  // empty: logged in
  };
  const Case cases[] = {
      {"token", HttpAnswer("200 OK", R"({"created":true,"email":"u@example.com","token":"T0K"})"), ""},
      {"no token", HttpAnswer("200 OK", R"({"email":"u@example.com"})"), "中心没有返回令牌"},
      {"center's text", HttpAnswer("400 Bad Request", R"({"error":"验证码不对"})"), "验证码不对"},
      {"no text", HttpAnswer("503 Service Unavailable", "oops"), "中心返回 503 Service Unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp center(c.answer);
    // The slash and blank after the address must be trimmed, both for the request path and for the
    // Center stored below.
    auto creds = Verify({}, center.URL() + "/ ", "u@example.com", "123456", "korvane CLI");
    ASSERT_EQ(center.RawRequests().size(), 1u);
    const std::string raw = center.RawRequests()[0];
    EXPECT_TRUE(raw.starts_with("POST /api/auth/verify HTTP/1.1")) << raw;
    EXPECT_NE(raw.find(R"("client":true)"), std::string::npos) << raw;
    if (!c.wantError.empty()) {
      ASSERT_FALSE(creds.has_value());
      EXPECT_EQ(creds.error().Message(), c.wantError);
      continue;
    }
    ASSERT_TRUE(creds.has_value()) << creds.error().Message();
    EXPECT_EQ(creds->Center, center.URL());
    // Nothing here calls Save, so finding the token shows that Verify stored the login itself.
    EXPECT_EQ(Load(center.URL())->Token, "T0K");
  }
}

TEST_F(ApiTest, MeAndLogoutUseTheStoredToken) {
  FakeHttp stale(HttpAnswer("401 Unauthorized", R"({"error":"未登录"})"));
  EXPECT_EQ(Me({}, stale.URL()).error().Message(), "未登录") << "nothing stored yet";
  // The fake's body carries the same words as the local error, so only the empty request list
  // shows that Me stopped before contacting the center.
  EXPECT_TRUE(stale.Requests().empty());
  ASSERT_TRUE(Save(Creds{stale.URL(), "u@example.com", "T0K", base::Time::Now()}).has_value());
  // Once a token was sent, a 401 is reported as an expired login in place of the center's own
  // text.
  EXPECT_EQ(Me({}, stale.URL()).error().Message(), "登录已失效，请重新登录");
  EXPECT_NE(stale.RawRequests()[0].find("Authorization: Bearer T0K"), std::string::npos);

  ASSERT_TRUE(Logout({}, stale.URL()).has_value()) << "the center's answer is ignored";
  EXPECT_EQ(stale.Requests().back(), "POST /api/auth/logout");
  EXPECT_FALSE(Load(stale.URL()).has_value());
}

}  // namespace
}  // namespace korvane::clientauth
