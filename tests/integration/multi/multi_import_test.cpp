/*
 * Fills a file-backed center over HTTP, stops it, runs the import command on its directory against
 * new databases, and then asks a center on each database for the same things. The report links and
 * the bearer token gathered in the first phase are what the later checks use, so nothing is posted
 * or signed in again after an import. All the centers take turns on one port and in one pointer,
 * which means each must be stopped before the next starts.
 */
#include "multi_fixture.h"

namespace korvane::testsupport {
namespace {

// A data directory made by a center on files (reports, one of them private
// and one owned, an account with a session, two nodes), imported twice into
// a fresh database, and twice into one where the account's address already
// belongs to an account of the database's own: there the user's session and
// owned report land under that account. A center then serves from each.
TEST(Import, MovesAFileStoreOnceAndASecondRunAddsNothing) {
  std::string tmpl = (fs::temp_directory_path() / "korvane-it-import-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  const fs::path data = dir / "data";
  const int port = FreePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // No --db is given, so this center keeps its store under --data, the directory imported later.
  auto center = std::make_unique<Process>(std::vector<std::string>{
      BinPath("korvanectl"), "--addr", "127.0.0.1:" + std::to_string(port), "--data", data.string(), "--mail-outbox",
      (dir / "outbox").string(), "--origin", base, "--token", kCenterToken});
  ASSERT_TRUE(WaitForPort(port)) << center->Stderr();

  // Signing in comes before the posts because the third report is sent with this token.
  const std::string bearer = "Bearer " + SignIn(base, dir / "outbox", "i@example.com", 1);
  std::vector<std::string> urls;
  // The pairs are public or not, and owned or not. They give three reports, of which two are
  // listed and one belongs to the account, the counts checked below.
  for (const auto& [pub, owned] : {std::pair{true, false}, {false, false}, {true, true}}) {
    const base::HttpResponse r =
        PostJSON(base + "/api/reports", ReportJSON(pub),
                             owned ? std::vector<std::pair<std::string, std::string>>{{"Authorization", bearer}}
                                   : std::vector<std::pair<std::string, std::string>>{});
    ASSERT_EQ(r.status, 200) << r.body;
    urls.push_back(JsonOf(r)["url"]);
  }
  for (const char* id : {"kr-01", "jp-01"})
    ASSERT_EQ(Http("POST", base + "/api/nodes/register", std::string(R"({"id":")") + id + R"(","host":"192.0.2.1"})",
                   {{"X-Korvane-Token", kCenterToken}})
                  .status,
              200);
  // Needed before the pointer is reused: make_unique starts the new process before the assignment
  // destroys the old one, and both would want the same port.
  center->Stop();

  constexpr const char* kMerged = "；1 个用户的邮箱库里已有，连同会话和报告归入库里的账户";
  // Each expected line reads added/found. The first run adds 3/3 reports and the second 0/3. Where
  // the address is known, users are 0/1 from the first run on, yet the session is still added.
  struct Case {
    const char* name;
    bool known;  // the database has the address under an ID of its own
    const char* runs[2];
  };
  const Case cases[] = {
      {"a fresh database", false,
       {"报告 3/3 份  用户 1/1 个  会话 1/1 个  节点 2/2 个", "报告 0/3 份  用户 0/1 个  会话 0/1 个  节点 0/2 个"}},
      {"a database that knows the address", true,
       {"报告 3/3 份  用户 0/1 个  会话 1/1 个  节点 2/2 个", "报告 0/3 份  用户 0/1 个  会话 0/1 个  节点 0/2 个"}},
  };
  // Counts mails in outbox-db only, since the file center's mail went to another directory. It
  // must rise with each sign-in there to pick the right code.
  int mails = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string db = PgServer::Shared().NewDatabase();
    std::string own;  // the database's own session of the address
    // Signing in here first makes the database create its own account for the address before
    // anything is imported.
    if (c.known) {
      center = std::make_unique<Process>(std::vector<std::string>{
          BinPath("korvanectl"), "--addr", "127.0.0.1:" + std::to_string(port), "--db", db, "--mail-outbox",
          (dir / "outbox-db").string(), "--origin", base});
      ASSERT_TRUE(WaitForPort(port)) << center->Stderr();
      own = "Bearer " + SignIn(base, dir / "outbox-db", "i@example.com", static_cast<size_t>(++mails));
      center->Stop();
    }
    for (const char* want : c.runs) {
      SCOPED_TRACE(want);
      Process imp({BinPath("korvanectl"), "import", "--data", data.string()}, Env{{"KORVANE_DB", db}});
      ASSERT_EQ(imp.Wait(std::chrono::seconds(60)), 0) << imp.Stderr();
      EXPECT_NE(imp.Stdout().find(want), std::string::npos) << imp.Stdout();
      // The merge note must appear in both runs or in neither. In the fresh database's second run
      // the address is there too, but the import itself put it there, so no merge may be reported.
      EXPECT_EQ(imp.Stdout().find(kMerged) != std::string::npos, c.known) << imp.Stdout();
    }

    center = std::make_unique<Process>(std::vector<std::string>{
        BinPath("korvanectl"), "--addr", "127.0.0.1:" + std::to_string(port), "--db", db});
    ASSERT_TRUE(WaitForPort(port)) << center->Stderr();
    // One account in both cases: merging must not leave a second account for the same address.
    EXPECT_TRUE(center->WaitForLog("已有报告 3 份  账户 1 个")) << center->Stderr();
    for (const std::string& u : urls) {
      SCOPED_TRACE(u);
      EXPECT_EQ(Http("GET", base + u).status, 200) << "the private one opens with its link's secret";
    }
    const base::HttpResponse me = Http("GET", base + "/api/me/reports", "", {{"Authorization", bearer}});
    ASSERT_EQ(me.status, 200) << "the session came along";
    EXPECT_EQ(JsonOf(me).size(), 1u);
    if (c.known) {
      // This session never posted a report, so an equal list can only come from the imported one
      // changing hands.
      const base::HttpResponse mine = Http("GET", base + "/api/me/reports", "", {{"Authorization", own}});
      ASSERT_EQ(mine.status, 200);
      EXPECT_EQ(JsonOf(mine), JsonOf(me)) << "the owned report is the database account's";
      EXPECT_EQ(Http("GET", base + "/api/auth/me", "", {{"Authorization", bearer}}).body,
                Http("GET", base + "/api/auth/me", "", {{"Authorization", own}}).body)
          << "both sessions sign in to the one account";
    }
    // Still two after two imports, so the second run made no duplicates.
    EXPECT_EQ(JsonOf(Http("GET", base + "/api/nodes")).size(), 2u);
    EXPECT_EQ(JsonOf(Http("GET", base + "/api/reports")).size(), 2u) << "the private one is not listed";
    center->Stop();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvane::testsupport
