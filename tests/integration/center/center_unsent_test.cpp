// A measured report is never thrown away: published through the real client
// to a center that is down, refusing, failing or losing its answer, it is
// kept in the unsent directory and sent later by `korvane publish`, and a
// post sent again is stored once. The measuring command's exit code stays
// the verdict's throughout.

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "center_fixture.h"
#include "integration/node_fixture.h"
#include "support/fake_http.h"

namespace korvane::testsupport {
namespace {

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class CenterUnsent : public CenterTest {
 protected:
  void SetUp() override {
    CenterTest::SetUp();
    nodePort = FreePort();
    node = StartNode({nodePort});
  }

  struct Run {
    int code = -1;
    std::string out;  // standard output and error together
  };
  // The real client with a state directory of the test's own.
  Run client(std::vector<std::string> args) const {
    args.insert(args.begin(), BinPath("korvane"));
    Process p(args, {{"XDG_STATE_HOME", (data / "state").string()},
                     {"XDG_CONFIG_HOME", (data / "config").string()},
                     {"NO_COLOR", "1"}});
    const auto code = p.Wait(std::chrono::seconds(60));
    return {code.value_or(p.Stop()), p.Stdout() + p.Stderr()};
  }
  Run measure(const std::string& center, bool publish = true) const {
    std::vector<std::string> args = {"port",    std::to_string(nodePort), "--to", "127.0.0.1", "--dur", "1s",
                                     "--streams", "1", "--center", center};
    if (publish) args.push_back("--publish");
    return client(args);
  }
  fs::path unsentDir() const { return data / "state" / "korvane" / "unsent"; }
  std::vector<fs::path> unsent() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(unsentDir(), ec))
      if (e.path().extension() == ".json") out.push_back(e.path());
    return out;
  }
  size_t storedReports() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(data / "reports")) n += e.path().extension() == ".json";
    return n;
  }
  static std::string linkIn(const std::string& out, const std::string& center) {
    std::smatch m;
    return std::regex_search(out, m, std::regex(center + "/r/([0-9A-F]{6})")) ? std::string(m[1]) : "";
  }

  int nodePort = 0;
  std::unique_ptr<Process> node;
};

TEST_F(CenterUnsent, AReportMeasuredWhileTheCenterIsDownIsKeptAndSentOnceItIsBack) {
  const int verdictCode = measure(base(), false).code;
  center->Stop();
  const Run down = measure(base());
  EXPECT_EQ(down.code, verdictCode) << "a failed publication leaves the verdict's code\n" << down.out;
  EXPECT_NE(down.out.find("发布失败: "), std::string::npos) << down.out;
  const std::vector<fs::path> kept = unsent();
  ASSERT_EQ(kept.size(), 1u) << down.out;
  EXPECT_NE(down.out.find("报告已存到 " + kept[0].string()), std::string::npos) << down.out;
  EXPECT_NE(down.out.find("korvane publish"), std::string::npos) << "says how to send it later";
  EXPECT_EQ(modeOf(kept[0]), 0600u);
  EXPECT_EQ(modeOf(unsentDir()), 0700u);
  const base::Json saved = base::Json::parse(slurp(kept[0]));
  EXPECT_EQ(saved["center"], base());
  EXPECT_FALSE(saved["report"]["tests"].empty()) << "the measured report itself";
  EXPECT_FALSE(saved["report"].value("publish_key", "").empty());

  StartCenter();
  const Run later = client({"publish"});
  EXPECT_EQ(later.code, 0) << later.out;
  const std::string shortID = linkIn(later.out, base());
  ASSERT_FALSE(shortID.empty()) << later.out;
  EXPECT_TRUE(unsent().empty()) << "removed once stored";
  EXPECT_EQ(listedShorts(), std::vector<std::string>{shortID});
  EXPECT_EQ(getJSON("/r/" + shortID + ".json")["tests"], saved["report"]["tests"]);

  const Run nothing = client({"publish"});
  EXPECT_EQ(nothing.code, 0);
  EXPECT_NE(nothing.out.find("没有未发出的报告。"), std::string::npos) << nothing.out;
}

// A stand-in before the real center answers from a script: 503 (with
// Retry-After), a refusal, or the real center's answer, once dropped on the
// way back. However many times the client sends, one report is stored.
TEST_F(CenterUnsent, SendingAgainStoresOneReport) {
  enum class Step { unavailable, refuse, forward, forwardThenDrop };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool published;
    size_t stored;
    const char* reason;  // kept with the report when it was not published
  };
  const Case cases[] = {
      {"503 twice, then stored", {Step::unavailable, Step::unavailable, Step::forward}, true, 1, ""},
      {"stored, its answer lost, sent again", {Step::forwardThenDrop, Step::forward}, true, 1, ""},
      {"refused for good", {Step::refuse}, false, 0, "report: 拒收"},
      {"503 every time", {Step::unavailable, Step::unavailable, Step::unavailable}, false, 0,
       "中心返回 503 Service Unavailable"},
  };
  const int verdictCode = measure(base(), false).code;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& f : fs::directory_iterator(data / "reports")) fs::remove(f.path());
    fs::remove_all(unsentDir());
    RestartCenter();  // an index as empty as the directory
    std::atomic<size_t> at{0};
    const std::string real = base();
    FakeHttp standIn([&](const std::string& request) -> std::string {
      const size_t n = at++;
      const Step step = n < c.steps.size() ? c.steps[n] : c.steps.back();
      if (step == Step::unavailable)
        return "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Type: application/json\r\n"
               "Content-Length: 2\r\nConnection: close\r\n\r\n{}";
      if (step == Step::refuse) return HttpAnswer("400 Bad Request", R"({"error":"report: 拒收"})");
      base::HttpRequest forward{"POST", real + "/api/reports", {{"Content-Type", "application/json"}},
                                request.substr(request.find("\r\n\r\n") + 4)};
      auto res = base::HttpDo(forward, {}, std::chrono::steady_clock::now() + std::chrono::seconds(10));
      if (!res || step == Step::forwardThenDrop) return "";  // stored, but no answer reaches the client
      return HttpAnswer(res->Status(), res->body);
    });
    const Run run = measure(standIn.URL());
    EXPECT_EQ(run.code, verdictCode) << run.out;
    EXPECT_EQ(!linkIn(run.out, standIn.URL()).empty(), c.published) << run.out;
    EXPECT_EQ(storedReports(), c.stored);
    EXPECT_EQ(unsent().size(), c.published ? 0u : 1u) << run.out;
    // Every attempt was the same post, under one key.
    std::set<std::string> keys;
    for (const std::string& raw : standIn.RawRequests())
      keys.insert(base::Json::parse(raw.substr(raw.find("\r\n\r\n") + 4)).value("publish_key", ""));
    EXPECT_EQ(keys.size(), 1u);
    EXPECT_EQ(standIn.RawRequests().size(), std::min<size_t>(c.steps.size(), 3));
    if (!c.published) {
      ASSERT_EQ(unsent().size(), 1u);
      EXPECT_EQ(base::Json::parse(slurp(unsent()[0]))["reason"], c.reason);
    }
  }
}

}  // namespace
}  // namespace korvane::testsupport
