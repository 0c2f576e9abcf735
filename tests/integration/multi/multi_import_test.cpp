#include "multi_fixture.h"

namespace korvane::testsupport {
namespace {

// A data directory made by a center on files (reports, one of them private
// and one owned, an account with a session, two nodes), imported twice into
// a database that a center then serves from.
TEST(Import, MovesAFileStoreOnceAndASecondRunAddsNothing) {
  std::string tmpl = (fs::temp_directory_path() / "korvane-it-import-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  const fs::path data = dir / "data";
  const int port = FreePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto center = std::make_unique<Process>(std::vector<std::string>{
      BinPath("korvanectl"), "--addr", "127.0.0.1:" + std::to_string(port), "--data", data.string(), "--mail-outbox",
      (dir / "outbox").string(), "--origin", base, "--token", kCenterToken});
  ASSERT_TRUE(WaitForPort(port)) << center->Stderr();

  ASSERT_EQ(PostJSON(base + "/api/auth/start", R"({"email":"i@example.com"})").status, 200);
  std::string code;
  for (int i = 0; i < 500 && code.empty(); ++i) {
    for (const auto& e : fs::directory_iterator(dir / "outbox")) {
      std::ostringstream text;
      text << std::ifstream(e.path()).rdbuf();
      const std::string subject = base::Json::parse(text.str(), nullptr, false).value("subject", "");
      if (subject.size() >= 6) code = subject.substr(subject.size() - 6);
    }
    if (code.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const base::HttpResponse in = PostJSON(
      base + "/api/auth/verify", R"({"email":"i@example.com","client":true,"code":")" + code + "\"}");
  ASSERT_EQ(in.status, 200) << in.body;
  const std::string bearer = "Bearer " + std::string(JsonOf(in)["token"]);
  std::vector<std::string> urls;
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
  center->Stop();

  const std::string db = PgServer::Shared().NewDatabase();
  const char* runs[] = {"报告 3/3 份  用户 1/1 个  会话 1/1 个  节点 2/2 个", "报告 0/3 份  用户 0/1 个  会话 0/1 个  节点 0/2 个"};
  for (const char* want : runs) {
    SCOPED_TRACE(want);
    Process imp({BinPath("korvanectl"), "import", "--data", data.string()}, Env{{"KORVANE_DB", db}});
    ASSERT_EQ(imp.Wait(std::chrono::seconds(60)), 0) << imp.Stderr();
    EXPECT_NE(imp.Stdout().find(want), std::string::npos) << imp.Stdout();
  }

  center = std::make_unique<Process>(std::vector<std::string>{
      BinPath("korvanectl"), "--addr", "127.0.0.1:" + std::to_string(port), "--db", db});
  ASSERT_TRUE(WaitForPort(port)) << center->Stderr();
  EXPECT_TRUE(center->WaitForLog("已有报告 3 份  账户 1 个")) << center->Stderr();
  for (const std::string& u : urls) {
    SCOPED_TRACE(u);
    EXPECT_EQ(Http("GET", base + u).status, 200) << "the private one opens with its link's secret";
  }
  const base::HttpResponse me = Http("GET", base + "/api/me/reports", "", {{"Authorization", bearer}});
  ASSERT_EQ(me.status, 200) << "the session came along";
  EXPECT_EQ(JsonOf(me).size(), 1u);
  EXPECT_EQ(JsonOf(Http("GET", base + "/api/nodes")).size(), 2u);
  EXPECT_EQ(JsonOf(Http("GET", base + "/api/reports")).size(), 2u) << "the private one is not listed";
  center->Stop();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvane::testsupport
