/*
 * Drives the real client and a real center through login, whoami, logout and browser handoff,
 * checking exit codes, printed text, stored files and raw HTTP answers. Each test begins with a
 * client asking for a login code, which the center mails into the outbox, where the fixture reads
 * it back. Once that code is typed into the client's stdin, the client stores a token in its
 * private configuration directory, and storedToken() picks it up for requests made without the
 * client. Mail numbers count all logins within one test, so a second login has to wait for mail 2.
 */
#include <regex>

#include "account_fixture.h"

namespace korvane::testsupport {
namespace {

using AccountLogin = AccountCenter;

TEST_F(AccountLogin, LoginStoresPrivateCredentialsAndWhoamiAsksTheCenter) {
  // The code exists only after login's own request: the pipe stays open until the mail arrives.
  login("Tester@Example.com");
  ASSERT_TRUE(fs::exists(authFile()));
  // ModeOf() gives 0 when stat fails, so a missing path fails these checks instead of slipping
  // through.
  EXPECT_EQ(ModeOf(authFile()), 0600u);
  EXPECT_EQ(ModeOf(authFile().parent_path()), 0700u);
  const auto mail = mails().at(0);
  // The address was typed with capitals; the lower-case recipient shows that it is normalized
  // before the mail goes out.
  EXPECT_EQ(mail["to"], base::Json::array({"tester@example.com"}));
  // A stored file without a token makes storedToken() empty, and an empty string is found in any
  // text, so that case fails here too.
  EXPECT_FALSE(center->Stderr().find(storedToken()) != std::string::npos) << "tokens never reach the log";
  EXPECT_TRUE(center->WaitForLog("auth: code sent to te***@example.com (from 127.0.0.1)"))
      << center->Stderr();
  EXPECT_NE(center->Stderr().find("发信写入目录"), std::string::npos);

  // The center is given with a trailing slash, while the output below is expected to hold base()
  // without one, so the client has to trim it before building links.
  const auto [code, out] = run({"whoami", "--center", base() + "/"});
  EXPECT_EQ(code, 0) << out;
  // These commands colour their output whatever the terminal or NO_COLOR say.
  EXPECT_TRUE(out.starts_with("tester@example.com  \x1b[2m@ " + base() + "\x1b[0m\n")) << out;
  EXPECT_NE(out.find("我的报告：" + base() + "/me"), std::string::npos) << out;
}

TEST_F(AccountLogin, ThreeWrongCodesEndLogin) {
  auto p = client({"login", "--center", base(), "--email", "w@example.com"}, true);
  const std::string code = waitCode(1);
  // The guess has to differ from the real code: "000000" is used unless that is the code itself,
  // in which case "000001" is.
  const std::string wrong = code == "000000" ? "000001" : "000000";
  // All three guesses are written at once and the pipe stays open, so the exit comes from the
  // third refusal and not from the end of input.
  ASSERT_TRUE(p->WriteStdin(wrong + "\n" + wrong + "\n" + wrong + "\n"));
  EXPECT_EQ(p->Wait(std::chrono::seconds(20)), 5);
  const std::string err = p->Stderr();
  size_t count = 0;
  // Each search starts one byte past the last hit, so every refusal is counted once; three guesses
  // must give exactly three messages.
  for (size_t at = err.find("验证码不对"); at != std::string::npos; at = err.find("验证码不对", at + 1))
    ++count;
  EXPECT_EQ(count, 3u) << err;
  EXPECT_FALSE(fs::exists(authFile()));
}

TEST_F(AccountLogin, ACenterAnswerSayingFetchAgainStopsEarly) {
  // The first mail has to be there before the second client starts. Otherwise the two requests
  // could arrive in either order and mail 2 might belong to the first login.
  auto first = client({"login", "--center", base(), "--email", "x@example.com"}, true);
  waitCode(1);
  // A second request replaces the code the first login is waiting with.
  auto second = client({"login", "--center", base(), "--email", "x@example.com"}, true);
  const std::string fresh = waitCode(2);
  ASSERT_TRUE(second->WriteStdin(fresh + "\n"));
  ASSERT_EQ(second->Wait(std::chrono::seconds(20)), 0);
  // Four wrong tries would be allowed; the first one already meets a discarded code.
  ASSERT_TRUE(first->WriteStdin(fresh + "\n"));
  // The first client sends the newest code, but the second login has already used it up. One line
  // is enough to end it, and stdin is closed only afterwards, so end of input cannot be the cause.
  EXPECT_EQ(first->Wait(std::chrono::seconds(20)), 5);
  EXPECT_NE(first->Stderr().find("验证码不存在或已过期，请重新获取"), std::string::npos) << first->Stderr();
  first->CloseStdin();
}

TEST_F(AccountLogin, EndOfInputCancels) {
  auto p = client({"login", "--center", base(), "--email", "eof@example.com"}, true);
  // Waiting for the mail puts the client past its request, so that closing stdin meets it at the
  // code prompt.
  waitCode(1);
  p->CloseStdin();
  EXPECT_EQ(p->Wait(std::chrono::seconds(20)), 5);
  EXPECT_NE(p->Stderr().find("已取消"), std::string::npos) << p->Stderr();
}

TEST_F(AccountLogin, LogoutRevokesAtTheCenterAndDeletesTheFile) {
  login("out@example.com");
  // Copied before logout deletes the file, so that the same token can be tried afterwards: 200
  // before and 401 after shows that the center dropped the session too.
  const std::string token = storedToken();
  ASSERT_EQ(withBearer("GET", "/api/auth/me", token).status, 200);
  const auto [code, out] = run({"logout", "--center", base()});
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("已退出 out@example.com"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(authFile()));
  EXPECT_EQ(withBearer("GET", "/api/auth/me", token).status, 401);
  // run() joins stdout and stderr, so the exact comparison also rules out extra output on either
  // stream.
  EXPECT_EQ(run({"logout", "--center", base()}).second, "本来就没有登录。\n");
  const auto [who, whoOut] = run({"whoami", "--center", base()});
  EXPECT_EQ(who, 5);
  EXPECT_EQ(whoOut, "未登录。用 korvane login 登录。\n");
}

TEST_F(AccountLogin, AStaleTokenIsReportedAndTheSessionSurvivesAKill) {
  login("stale@example.com");
  const std::string token = storedToken();
  // kill -9 right after the login's answer: the session was durable before it.
  ::kill(center->Pid(), SIGKILL);
  // The killed process has to be gone before another center starts on the same data directory.
  center->Wait(std::chrono::seconds(5));
  StartCenter();
  EXPECT_EQ(withBearer("GET", "/api/auth/me", token).status, 200);
  EXPECT_EQ(ModeOf(data / "accounts" / "sessions.json"), 0600u);
  EXPECT_EQ(ModeOf(data / "accounts"), 0700u);
  std::ostringstream sessions;
  sessions << std::ifstream(data / "accounts" / "sessions.json").rdbuf();
  // The token still worked after the restart, yet its text is not in the session file, so the file
  // can't be used to read tokens back.
  EXPECT_EQ(sessions.str().find(token), std::string::npos);

  // Logging out over HTTP leaves the client's file in place, so whoami sends a token that the
  // center no longer accepts.
  ASSERT_EQ(withBearer("POST", "/api/auth/logout", token, "{}").status, 200);
  const auto [code, out] = run({"whoami", "--center", base()});
  EXPECT_EQ(code, 5);
  EXPECT_NE(out.find("登录已失效，请重新登录"), std::string::npos) << out;
}

TEST_F(AccountLogin, HandoffAsksFirstThenSignsInOnce) {
  login("hand@example.com");
  const base::HttpResponse issued = withBearer("POST", "/api/auth/handoff", storedToken(), "{}");
  ASSERT_EQ(issued.status, 200) << issued.body;
  const std::string path = base::Json::parse(issued.body)["url"];
  const std::string handoff = path.substr(path.find('=') + 1);
  const base::HttpResponse page = Http("GET", url(path));
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(page.Header("Set-Cookie").empty());
  EXPECT_NE(page.body.find("ha***@example.com"), std::string::npos) << "the page names the account, masked";
  EXPECT_EQ(page.Header("X-Frame-Options"), "DENY");
  // Another site's page posting the handoff it minted for its own account.
  const auto post = [&](const std::string& origin) {
    return Http("POST", url("/auth/handoff"), "c=" + handoff,
                {{"Content-Type", "application/x-www-form-urlencoded"}, {"Origin", origin}});
  };
  // Same port but another loopback host, so only the host part of the origin differs.
  const base::HttpResponse foreign = post("http://127.0.0.2:" + std::to_string(port));
  EXPECT_EQ(foreign.status, 403);
  EXPECT_TRUE(foreign.Header("Set-Cookie").empty());

  // The refused post must not have spent the handoff, or this one would be sent to the login page.
  const base::HttpResponse first = post(base());
  EXPECT_EQ(first.status, 303);
  EXPECT_EQ(first.Header("Location"), "/me");
  const std::string cookie = first.Header("Set-Cookie");
  ASSERT_TRUE(cookie.starts_with("kv_session="));
  const base::HttpResponse me = Http("GET", url("/me"), "", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  EXPECT_EQ(me.status, 200);
  EXPECT_NE(me.body.find("hand@example.com"), std::string::npos);
  // "kv_session=" is 11 characters long, so this takes the text from there up to the first
  // semicolon: the bare session value without the cookie's attributes.
  EXPECT_EQ(me.body.find(cookie.substr(11, cookie.find(';') - 11)), std::string::npos) << "no token in pages";
  // A spent handoff also answers 303, so only the Location tells it from a successful one.
  const base::HttpResponse second = post(base());
  EXPECT_EQ(second.status, 303);
  EXPECT_EQ(second.Header("Location"), "/login?next=/me");
  EXPECT_EQ(Http("GET", url(path)).Header("Location"), "/login?next=/me") << "spent";

  const std::string session = cookie.substr(11, cookie.find(';') - 11);
  ASSERT_FALSE(handoff.empty());
  // Stopped, the center has written every line it queued.
  center->Stop();
  const std::string log = center->Stderr();
  // Shows that handoff requests are logged at all; without this the searches below could pass on a
  // log that records nothing.
  EXPECT_NE(log.find("/auth/handoff"), std::string::npos) << "the log does record the visits";
  for (const std::string& secret : {handoff, session, storedToken()})
    EXPECT_EQ(log.find(secret), std::string::npos) << "a token in the center's log: " << secret;
}

// A stale bearer token names who is asking, so a valid cookie beside it does
// not sign the request in.
TEST_F(AccountLogin, StaleBearerWithAValidCookieIsSignedOut) {
  login("both@example.com");
  const base::HttpResponse issued = withBearer("POST", "/api/auth/handoff", storedToken(), "{}");
  ASSERT_EQ(issued.status, 200) << issued.body;
  // The cookie belongs to a session of its own, which is why logging out the bearer token below
  // leaves it valid.
  const std::string jar = redeemHandoff(base::Json::parse(issued.body)["url"]);
  ASSERT_TRUE(jar.starts_with("kv_session="));
  const std::string stale = storedToken();
  ASSERT_EQ(withBearer("POST", "/api/auth/logout", stale, "{}").status, 200);
  EXPECT_EQ(withBearer("GET", "/api/auth/me", stale).status, 401);
  EXPECT_EQ(Http("GET", url("/api/auth/me"), "", {{"Cookie", jar}}).status, 200) << "the cookie still works";
  const base::HttpResponse both =
      Http("GET", url("/api/auth/me"), "", {{"Cookie", jar}, {"Authorization", "Bearer " + stale}});
  EXPECT_EQ(both.status, 401);
  EXPECT_EQ(base::Json::parse(both.body, nullptr, false).value("error", ""), "未登录");
}

// A page on 127.0.0.2 posting to this center on 127.0.0.1.
TEST_F(AccountLogin, CrossSiteFormsCannotVerifyOrLogOut) {
  auto p = client({"login", "--center", base(), "--email", "csrf@example.com"}, true);
  const std::string code = waitCode(1);
  const std::string foreign = "http://127.0.0.2:" + std::to_string(port);
  // A text/plain form sends name=value. With a field name that ends just before the "=" and a
  // value of the closing quote and brace, a plain HTML form could produce this valid JSON without
  // any script.
  const std::string body = R"({"email":"csrf@example.com","code":")" + code + R"(","x":"="})";
  const base::HttpResponse plain =
      Http("POST", url("/api/auth/verify"), body, {{"Content-Type", "text/plain"}, {"Origin", foreign}});
  EXPECT_EQ(plain.status, 403);
  const base::HttpResponse json = Http("POST", url("/api/auth/verify"), body,
                                       {{"Content-Type", "application/json"}, {"Origin", foreign}});
  EXPECT_EQ(json.status, 403);
  EXPECT_TRUE(plain.Header("Set-Cookie").empty());
  ASSERT_TRUE(p->WriteStdin(code + "\n")) << "the code was not used up by the refused posts";
  ASSERT_EQ(p->Wait(std::chrono::seconds(20)), 0) << p->Stderr();
  // The bearer token is valid here, so the 403 can only come from the foreign origin, and the next
  // check shows the session survived.
  const base::HttpResponse logout = Http("POST", url("/api/auth/logout"), "",
                                         {{"Content-Type", "application/x-www-form-urlencoded"},
                                          {"Authorization", "Bearer " + storedToken()},
                                          {"Origin", foreign}});
  EXPECT_EQ(logout.status, 403);
  EXPECT_EQ(withBearer("GET", "/api/auth/me", storedToken()).status, 200);
}

}  // namespace
}  // namespace korvane::testsupport
