// Failures on the center's side: each store's failed write is a 503 with
// Retry-After whose text names no server path, what it changed is undone or
// said to be unkept, and the cause reaches the log once a minute per kind.

#include <gtest/gtest.h>

#include <sstream>

#include "account_fixture.h"
#include "base/log.h"
#include "base/log_limiter.h"
#include "center/respond.h"

namespace korvane::center {
namespace {

namespace fs = std::filesystem;

class Unavailable : public testing::AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    base::SetLogOutput(&log_);
    s_.faultLog = &faultLog_;
  }
  void TearDown() override {
    base::SetLogOutput(nullptr);
    AccountFixture::TearDown();
  }
  // Every save of `file` fails while a directory sits where its temporary copy goes.
  void block(const fs::path& file) { fs::create_directories(file.string() + ".tmp"); }
  void unblock(const fs::path& file) { fs::remove(file.string() + ".tmp"); }
  void expectHonest503(const Exchange& ex, std::string_view message) {
    EXPECT_EQ(ex.res.result_int(), 503u) << ex.res.body();
    EXPECT_EQ(ex.res[http::field::retry_after], std::to_string(kRetryAfterSeconds));
    EXPECT_NE(ex.res.body().find(message), std::string::npos) << ex.res.body();
    EXPECT_EQ(ex.res.body().find(dir_.string()), std::string::npos) << "a server path in the answer";
    EXPECT_EQ(ex.res.body().find(".tmp"), std::string::npos);
  }
  size_t logLines() const {
    const std::string text = log_.str();
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  std::ostringstream log_;
  std::chrono::steady_clock::time_point faultNow_{std::chrono::hours(1)};
  base::LogLimiter faultLog_{std::chrono::minutes(1), [this] { return faultNow_; }};
};

TEST_F(Unavailable, ARegistrationThatCannotBeSavedIsNotAnsweredOK) {
  block(dir_ / "nodes.json");
  Exchange failed = request(http::verb::post, "/api/nodes/register", R"({"id":"kr-01"})");
  call(registerNode(s_), failed);
  expectHonest503(failed, "registration not kept");
  EXPECT_EQ(failed.res[http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_FALSE(fs::exists(dir_ / "nodes.json"));
  EXPECT_TRUE(nodes_->Get("kr-01").has_value()) << "the node is alive: listed from memory";

  unblock(dir_ / "nodes.json");
  Exchange ok = request(http::verb::post, "/api/nodes/register", R"({"id":"kr-01"})");
  call(registerNode(s_), ok);
  EXPECT_EQ(ok.res.result_int(), 200u);
  EXPECT_TRUE(fs::exists(dir_ / "nodes.json"));
}

// A login whose account cannot be saved answers 503 and keeps the code, so
// the same code works once the disk does.
TEST_F(Unavailable, ALoginThatCannotBeSavedKeepsItsCode) {
  const std::string code = *acct_->IssueCode("fresh@example.com");
  block(dir_ / "accounts" / "users.json");
  const std::string body = R"({"email":"fresh@example.com","client":true,"code":")" + code + R"("})";
  Exchange failed = jsonPost("/api/auth/verify", body);
  call(authVerify(s_), failed);
  expectHonest503(failed, "这次没有登录成功，请稍后再试");
  EXPECT_EQ(acct_->Count(), 0);

  unblock(dir_ / "accounts" / "users.json");
  Exchange ok = jsonPost("/api/auth/verify", body);
  call(authVerify(s_), ok);
  ASSERT_EQ(ok.res.result_int(), 200u) << ok.res.body();
  EXPECT_TRUE(acct_->Lookup(this->body(ok)["token"].get<std::string>()).has_value());
}

// A logout that cannot be saved would come back with the next start: it is
// not done, the cookie stays, and the answer says so.
TEST_F(Unavailable, ALogoutThatCannotBeSavedIsNotDone) {
  const std::string token = sessionFor("stay@example.com", account::kKindWeb);
  block(dir_ / "accounts" / "sessions.json");
  Exchange ex = jsonPost("/api/auth/logout", "{}");
  ex.req.set(http::field::cookie, "kv_session=" + token);
  call(authLogout(s_), ex);
  expectHonest503(ex, "没能退出登录");
  EXPECT_TRUE(setCookies(ex).empty());
  EXPECT_TRUE(acct_->Lookup(token).has_value());
}

TEST_F(Unavailable, TheCauseIsLoggedOncePerKindPerMinute) {
  fs::remove_all(dir_ / "reports");  // every report write fails
  block(dir_ / "nodes.json");
  const std::string report =
      R"({"source":"cli","node":{"id":"kr-01"},"tests":[{"port":443,"proto":"tcp","dir":"down","reach":"ok"}],)"
      R"("verdict":{"kind":"ok","title":"t"},"public":true})";
  auto post = [&] {
    Exchange ex = request(http::verb::post, "/api/reports", report);
    call(createReport(s_), ex);
    expectHonest503(ex, "报告没有存下");
  };
  auto beat = [&] {
    Exchange ex = request(http::verb::post, "/api/nodes/register", R"({"id":"kr-01"})");
    call(registerNode(s_), ex);
    EXPECT_EQ(ex.res.result_int(), 503u);
  };
  for (int i = 0; i < 5; ++i) post();
  beat();
  beat();
  EXPECT_EQ(logLines(), 2u) << log_.str();  // one per kind: the reports, the node table
  EXPECT_NE(log_.str().find("report: "), std::string::npos);
  EXPECT_NE(log_.str().find((dir_ / "reports").string()), std::string::npos) << "the log keeps the detail";
  EXPECT_NE(log_.str().find("nodes: "), std::string::npos);

  faultNow_ += std::chrono::seconds(59);
  post();
  EXPECT_EQ(logLines(), 2u);
  faultNow_ += std::chrono::seconds(1);
  post();
  ASSERT_EQ(logLines(), 3u);
  EXPECT_NE(log_.str().find("（上次记下之后同类故障又有 5 次）"), std::string::npos) << log_.str();
}

TEST(FaultKind, TheReasonWithoutThePath) {
  struct Case {
    const char* area;
    const char* message;
    const char* kind;
  };
  const Case cases[] = {
      {"report", "write /var/lib/korvanectl/reports/AB12CD.json.tmp: No space left on device",
       "report: No space left on device"},
      {"report", "report: 写入队列已满", "report: 写入队列已满"},
      {"account", "open /d/accounts/users.json.tmp: Read-only file system", "account: Read-only file system"},
      {"nodes", "no colon at all", "nodes: no colon at all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(FaultKind(c.area, base::Error(c.message)), c.kind);
  }
}

}  // namespace
}  // namespace korvane::center
