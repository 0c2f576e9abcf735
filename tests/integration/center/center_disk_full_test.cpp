// The center's data directory on a small tmpfs filled by posts: the posts
// past the end get 503 with Retry-After and leave no partial file and no index
// entry, pages, lists and logins keep working, the index and the directory
// agree after a restart, and posts are accepted again once space is freed.

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "center_fixture.h"

namespace korvane::testsupport {
namespace {

class CenterDiskFull : public CenterTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs for the data directory (CI runs as root)";
    std::string tmpl = (fs::temp_directory_path() / "korvane-it-full-XXXXXX").string();
    outside = ::mkdtemp(tmpl.data());
    data = outside / "data";
    fs::create_directory(data);
    if (::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    mounted = true;
    port = FreePort();
    StartCenter();
  }
  void TearDown() override {
    center.reset();
    if (mounted) ::umount2(data.c_str(), MNT_DETACH);
    if (!outside.empty()) fs::remove_all(outside);
  }
  std::vector<std::string> centerArgs() const override {
    return {"--token",       token,
            "--publish-per-min", "0",
            "--mail-outbox", (outside / "outbox").string(),
            "--origin",      base()};
  }

  // About 28 KiB once stored: a few dozen fill the file system.
  static std::string bigReport() {
    const std::string line(4000, 'x');
    base::Json r = base::Json::parse(ReportJSON());
    r["verdict"]["detail"] = line;
    for (int i = 0; i < 6; ++i) r["verdict"]["evidence"].push_back(line);
    return r.dump();
  }
  // The short IDs of the complete report files; partial or temporary ones fail the test.
  std::set<std::string> filesOnDisk() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(data / "reports")) {
      const std::string name = e.path().filename().string();
      EXPECT_FALSE(name.ends_with(".tmp")) << name << " left behind";
      if (!name.ends_with(".json")) continue;
      std::ostringstream text;
      text << std::ifstream(e.path()).rdbuf();
      EXPECT_FALSE(base::Json::parse(text.str(), nullptr, false).is_discarded()) << name << " is partial";
      out.insert(name.substr(0, name.size() - 5));
    }
    return out;
  }
  std::set<std::string> listed() const {
    const std::vector<std::string> l = listedShorts();
    return {l.begin(), l.end()};
  }
  // The login API by hand: a code into the outbox, the code back for a client token.
  std::string loginToken(const std::string& email) const {
    const std::vector<std::pair<std::string, std::string>> json = {{"Content-Type", "application/json"}};
    const base::HttpResponse start = Http("POST", url("/api/auth/start"), R"({"email":")" + email + R"("})", json);
    EXPECT_EQ(start.status, 200) << start.body;
    std::string code;
    for (int i = 0; i < 500 && code.empty(); ++i) {
      for (const auto& e : fs::directory_iterator(outside / "outbox")) {
        if (e.path().extension() != ".json") continue;
        std::ostringstream text;
        text << std::ifstream(e.path()).rdbuf();
        const std::string subject = base::Json::parse(text.str(), nullptr, false).value("subject", "");
        if (subject.size() >= 6) code = subject.substr(subject.size() - 6);
      }
      if (code.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const base::HttpResponse verified = Http(
        "POST", url("/api/auth/verify"),
        R"({"email":")" + email + R"(","client":true,"label":"it","code":")" + code + R"("})", json);
    EXPECT_EQ(verified.status, 200) << verified.body;
    return base::Json::parse(verified.body, nullptr, false).value("token", "");
  }

  fs::path outside;
  bool mounted = false;
};

TEST_F(CenterDiskFull, PostsPastTheEndAre503AndNothingIsHalfWritten) {
  const std::string report = bigReport();
  std::set<std::string> acked;
  base::HttpResponse refused;
  for (int i = 0; i < 200 && refused.status == 0; ++i) {
    base::HttpResponse res = Http("POST", url("/api/reports"), report);
    ASSERT_TRUE(res.status == 200 || res.status == 503) << res.status << " " << res.body;
    if (res.status == 200) acked.insert(base::Json::parse(res.body)["short"].get<std::string>());
    if (res.status == 503) refused = res;
  }
  ASSERT_EQ(refused.status, 503) << "the disk never filled";
  ASSERT_GE(acked.size(), 5u);
  std::printf("stored %zu reports before the disk was full\n", acked.size());
  for (int i = 0; i < 5; ++i) {
    const base::HttpResponse again = Http("POST", url("/api/reports"), report);
    EXPECT_EQ(again.status, 503);
    EXPECT_EQ(again.Header("Retry-After"), "5");
    EXPECT_EQ(base::Json::parse(again.body, nullptr, false).value("error", ""),
              "中心存储出错，报告没有存下，请稍后再发布");
    EXPECT_EQ(again.body.find(data.string()), std::string::npos) << again.body;
  }
  EXPECT_EQ(CountLog(*center, "No space left on device"), 1) << center->Stderr();

  // Pages, lists and logins go on meanwhile.
  EXPECT_EQ(listed(), acked);
  EXPECT_EQ(Http("GET", url("/r/" + *acked.begin())).status, 200);
  EXPECT_EQ(Http("GET", url("/")).status, 200);
  const std::string token = loginToken("full@example.com");
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(Http("GET", url("/api/auth/me"), "", {{"Authorization", "Bearer " + token}}).status, 200);

  EXPECT_EQ(filesOnDisk(), acked);
  RestartCenter();
  EXPECT_EQ(listed(), acked);
  EXPECT_EQ(Http("GET", url("/api/auth/me"), "", {{"Authorization", "Bearer " + token}}).status, 200)
      << "the login made on the full disk survived the restart";

  // The operator frees space: the next post is accepted, without a restart.
  for (auto it = acked.begin(); it != acked.end() && acked.size() > 2;) {
    fs::remove(data / "reports" / (*it + ".json"));
    it = acked.erase(it);
  }
  const base::HttpResponse back = Http("POST", url("/api/reports"), report);
  ASSERT_EQ(back.status, 200) << back.body;
  acked.insert(base::Json::parse(back.body)["short"].get<std::string>());
  EXPECT_EQ(filesOnDisk(), acked);
  RestartCenter();
  EXPECT_EQ(listed(), acked);
}

}  // namespace
}  // namespace korvane::testsupport
