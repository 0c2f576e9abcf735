#include <signal.h>

#include <atomic>
#include <mutex>

#include "multi_fixture.h"

namespace korvane::testsupport {
namespace {

// Posts come from one address as fast as they can: no per-client limit.
class Faults : public TwoCenters {
 protected:
  std::vector<std::string> extraArgs() const override { return {"--publish-per-min", "0"}; }
};

// kill -9 of one center while clients publish through the balancer: every
// post answered 200 is readable afterwards, through the center that lived.
TEST_F(Faults, KillNineOfOneCenterLosesNoAnsweredPost) {
  constexpr int kPosts = 300, kThreads = 16;
  std::mutex mu;
  std::vector<std::string> acked;
  std::string refusals;
  std::atomic<int> next{0}, failed{0};
  auto poster = [&] {
    for (int i = next++; i < kPosts; i = next++) {
      base::HttpRequest req{"POST", lb("/api/reports"), {{"Content-Type", "application/json"}}, ReportJSON(), 1 << 20};
      auto res = base::HttpDo(req, {}, std::chrono::steady_clock::now() + std::chrono::seconds(20));
      if (!res || res->status != 200) {
        ++failed;
        std::lock_guard lock(mu);
        refusals += (res ? std::to_string(res->status) + " " + res->body.substr(0, 80) : res.error().Message()) + "\n";
        continue;
      }
      std::lock_guard lock(mu);
      acked.push_back(base::Json::parse(res->body)["short"]);
    }
  };
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(poster);
    for (bool killed = false; !killed;) {
      {
        std::lock_guard lock(mu);
        if (acked.size() >= kPosts / 3) {
          ::kill(centers[0]->Pid(), SIGKILL);
          killed = true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::printf("kill -9 behind the balancer: posted=%d answered=%zu failed=%d\n", kPosts, acked.size(), failed.load());
  EXPECT_GT(acked.size(), size_t{kPosts / 2}) << "the balancer moved the posts to the other center:\n"
                                              << refusals.substr(0, 2000);
  size_t readable = 0;
  for (const std::string& s : acked)
    if (Http("GET", at(1, "/r/" + s + ".json")).status == 200) ++readable;
  EXPECT_EQ(readable, acked.size()) << "every answered post is stored";
}

// The database stopped under a serving center: posts, lists and logins get
// 503 with Retry-After, the center stays up, and it serves again on its own
// once the database is back.
TEST(DatabaseGone, CenterAnswers503AndRecoversByItself) {
  auto pg = PgServer::Start();
  const std::string db = pg->NewDatabase();
  std::string tmpl = (fs::temp_directory_path() / "korvane-it-pgstop-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  const int port = FreePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  Process center({BinPath("korvanectl"), "--addr", "127.0.0.1:" + std::to_string(port), "--db", db, "--mail-outbox",
                  (dir / "outbox").string(), "--origin", base});
  ASSERT_TRUE(WaitForPort(port)) << center.Stderr();
  const base::HttpResponse first = PostJSON(base + "/api/reports", ReportJSON());
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string shortID = JsonOf(first)["short"];

  pg->Stop();
  struct Case {
    std::string method, path, body;
  };
  const Case cases[] = {{"POST", "/api/reports", ReportJSON()},
                        {"GET", "/api/reports", ""},
                        {"GET", "/reports", ""},
                        {"GET", "/r/" + shortID + ".json", ""},
                        {"POST", "/api/auth/start", R"({"email":"d@example.com"})"},
                        {"POST", "/api/nodes/register", R"({"id":"kr-01"})"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const base::HttpResponse r = Http(c.method, base + c.path, c.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_FALSE(r.Header("Retry-After").empty());
    EXPECT_EQ(r.body.find("/tmp"), std::string::npos) << "no server path in the answer";
  }
  EXPECT_FALSE(center.ExitCode().has_value()) << "still running:\n" << center.Stderr();

  pg->Restart();
  const auto recovered = [&](const std::string& method, const std::string& path, const std::string& body) {
    int status = 0;
    for (int i = 0; i < 100 && status != 200; ++i) {
      status = Http(method, base + path, body, {{"Content-Type", "application/json"}}).status;
      if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return status;
  };
  EXPECT_EQ(recovered("POST", "/api/reports", ReportJSON()), 200) << "posts are taken again";
  EXPECT_EQ(recovered("GET", "/r/" + shortID + ".json", ""), 200) << center.Stderr();
  EXPECT_EQ(recovered("GET", "/api/reports", ""), 200);
  EXPECT_EQ(JsonOf(Http("GET", base + "/api/reports")).size(), 2u) << "the report from before, and the new one";
  center.Stop();
  fs::remove_all(dir);
}

// What stops a center at start, each with its one clear line and status 1.
TEST(DatabaseAtStart, UnreachableOrNewerSchemaStopsTheCenter) {
  PgServer& pg = PgServer::Shared();
  const std::string newer = pg.NewDatabase();
  struct Case {
    std::string name, db, line;
  };
  const Case cases[] = {
      {"no such server", "host=/nonexistent-korvane-dir dbname=x user=korvane password=pw-7f3a9c connect_timeout=2",
       "数据库连不上: "},
      {"newer schema", newer, "数据库结构是第 99 版，本程序只认识到第"},
  };
  // The newer schema: make the table as a future center would have left it.
  Process psql({"/usr/lib/postgresql/15/bin/psql", "-X", "-q", "-d", newer, "-c",
                "CREATE TABLE korvane_schema (version integer NOT NULL); INSERT INTO korvane_schema VALUES (99)"});
  ASSERT_EQ(psql.Wait(std::chrono::seconds(30)), 0) << psql.Stderr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = FreePort();
    Process center({BinPath("korvanectl"), "--addr", "127.0.0.1:" + std::to_string(port), "--db", c.db});
    EXPECT_EQ(center.Wait(std::chrono::seconds(20)), 1);
    EXPECT_NE(center.Stderr().find(c.line), std::string::npos) << center.Stderr();
    EXPECT_EQ(center.Stderr().find("pw-7f3a9c"), std::string::npos) << "the password is never logged";
    EXPECT_EQ(CountLog(center, "\n"), 1) << "one line";
  }
}

}  // namespace
}  // namespace korvane::testsupport
