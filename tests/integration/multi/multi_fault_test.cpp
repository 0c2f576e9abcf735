#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "multi_fixture.h"
#include "support/sockets.h"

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

// The database stopped under a serving center: posts, lists, logins and
// whatever a signed-in user asks get 503 with Retry-After (never the answer
// of someone signed out), the center stays up, and it serves again on its own
// once the database is back, the session still good. Its metrics never show
// the outage as an empty store.
TEST(DatabaseGone, CenterAnswers503AndRecoversByItself) {
  auto pg = PgServer::Start();
  const std::string db = pg->NewDatabase();
  std::string tmpl = (fs::temp_directory_path() / "korvane-it-pgstop-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  const int port = FreePort(), metricsPort = FreePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  Process center({BinPath("korvanectl"), "--addr", "127.0.0.1:" + std::to_string(port), "--db", db, "--mail-outbox",
                  (dir / "outbox").string(), "--origin", base, "--metrics-addr",
                  "127.0.0.1:" + std::to_string(metricsPort)});
  ASSERT_TRUE(WaitForPort(port)) << center.Stderr();
  ASSERT_TRUE(WaitForPort(metricsPort)) << center.Stderr();
  // The value of the reports gauge as one scrape reads it.
  const auto reportsGauge = [&] {
    const std::string text = Http("GET", "http://127.0.0.1:" + std::to_string(metricsPort) + "/metrics").body;
    const std::string key = "\nkorvane_center_reports ";
    const size_t at = text.find(key);
    if (at == std::string::npos) return std::string("(none)");
    return text.substr(at + key.size(), text.find('\n', at + key.size()) - at - key.size());
  };
  const base::HttpResponse first = PostJSON(base + "/api/reports", ReportJSON());
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string shortID = JsonOf(first)["short"];
  const std::string bearer = "Bearer " + SignIn(base, dir / "outbox", "d@example.com", 1);

  EXPECT_EQ(reportsGauge(), "1");
  pg->Stop();
  EXPECT_EQ(reportsGauge(), "NaN") << "a store that cannot count is not empty";
  struct Case {
    std::string method, path, body;
    bool signedIn = false;
  };
  const Case cases[] = {{"POST", "/api/reports", ReportJSON()},
                        {"GET", "/api/reports", ""},
                        {"GET", "/reports", ""},
                        {"GET", "/r/" + shortID + ".json", ""},
                        {"POST", "/api/auth/start", R"({"email":"d@example.com"})"},
                        {"POST", "/api/nodes/register", R"({"id":"kr-01"})"},
                        {"GET", "/api/auth/me", "", true},
                        {"GET", "/api/me/reports", "", true},
                        {"GET", "/me", "", true},
                        {"POST", "/api/reports", ReportJSON(), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + (c.signedIn ? " signed in" : ""));
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
    if (c.signedIn) headers.emplace_back("Authorization", bearer);
    const base::HttpResponse r = Http(c.method, base + c.path, c.body, headers);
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
  EXPECT_EQ(reportsGauge(), "2");
  const base::HttpResponse me = Http("GET", base + "/api/auth/me", "", {{"Authorization", bearer}});
  EXPECT_EQ(me.status, 200) << "still signed in: " << me.body;
  EXPECT_EQ(JsonOf(me).value("email", ""), "d@example.com");
  center.Stop();
  fs::remove_all(dir);
}

// The database hanging (every server process stopped, connections open and
// silent) under requests that need it, at least one on each connection loop:
// a cached report page, the ping and a static image still answer at once,
// while the requests that need the database are still waiting; once it
// carries on, each of those is answered 200 or 503 with Retry-After.
TEST(DatabaseFrozen, CachedPagesAndPlainRoutesAnswerWhileDatabaseCallsHang) {
  auto pg = PgServer::Start();
  const std::string db = pg->NewDatabase();
  const int port = FreePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  Process center({BinPath("korvanectl"), "--addr", "127.0.0.1:" + std::to_string(port), "--db", db});
  ASSERT_TRUE(WaitForPort(port)) << center.Stderr();
  const base::HttpResponse posted = PostJSON(base + "/api/reports", ReportJSON());
  ASSERT_EQ(posted.status, 200) << posted.body;
  const std::string page = "/r/" + JsonOf(posted)["short"].get<std::string>();
  const base::HttpResponse rendered = Http("GET", base + page);
  ASSERT_EQ(rendered.status, 200) << "rendered once, kept by the page cache";

  pg->Freeze();
  // The center runs a connection loop per core and hands connections to
  // them in turn: twice as many stuck requests leave none without one.
  const unsigned stuckCount = 2 * std::max(1u, std::thread::hardware_concurrency());
  std::vector<Fd> stuck;
  for (unsigned i = 0; i < stuckCount; ++i) {
    Fd fd = TcpConnect("127.0.0.1", port, std::chrono::seconds(60));
    ASSERT_TRUE(fd);
    const std::string path = i % 2 ? "/api/reports" : "/reports";
    ASSERT_TRUE(SendText(fd.get(), "GET " + path + " HTTP/1.1\r\nHost: c\r\nConnection: close\r\n\r\n"));
    stuck.push_back(std::move(fd));
  }
  struct Plain {
    std::string path;
    std::string contains;
  };
  const Plain plain[] = {{page, rendered.body}, {"/api/web/ping", ""}, {"/favicon.svg", "<svg"}};
  for (const Plain& p : plain) {
    SCOPED_TRACE(p.path);
    base::HttpRequest req{"GET", base + p.path, {}, "", 8 << 20};
    auto res = base::HttpDo(req, {}, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(res.has_value()) << "no answer while the database hangs: " << res.error().Message();
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find(p.contains), std::string::npos);
  }
  // They were answered while the database still held the others.
  size_t waiting = 0;
  for (const Fd& fd : stuck) {
    char c = 0;
    if (::recv(fd.get(), &c, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++waiting;
  }
  EXPECT_GT(waiting, 0u) << "requests that need the database wait for it";

  pg->Thaw();
  for (Fd& fd : stuck) {
    SetReadTimeout(fd.get(), std::chrono::seconds(60));
    const std::string answer = RecvText(fd.get());
    SCOPED_TRACE(answer.substr(0, 200));
    const bool ok = answer.starts_with("HTTP/1.1 200 ");
    const bool unavailable = answer.starts_with("HTTP/1.1 503 ") && answer.find("\r\nRetry-After: ") != std::string::npos;
    EXPECT_TRUE(ok || unavailable);
  }
  EXPECT_EQ(Http("GET", base + "/api/reports").status, 200) << center.Stderr();
  EXPECT_FALSE(center.ExitCode().has_value()) << center.Stderr();
  center.Stop();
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
