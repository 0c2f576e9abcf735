#include <signal.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "center_fixture.h"

namespace korvane::testsupport {
namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Kill -9 in the middle of 200 concurrent posts: every report answered 200
// must survive, and no partial file may be left.
TEST_F(CenterTest, KillNineLosesNoAcknowledgedReport) {
  constexpr int kPosts = 200, kThreads = 20;
  std::mutex mu;
  std::vector<std::string> acked;
  std::atomic<int> next{0}, failed{0};
  std::atomic<bool> killed{false};
  auto poster = [&] {
    for (int i = next++; i < kPosts; i = next++) {
      base::HttpRequest req{"POST", url("/api/reports"), {}, ReportJSON(), 1 << 20};
      auto res = base::HttpDo(req, {}, std::chrono::steady_clock::now() + std::chrono::seconds(20));
      if (!res || res->status != 200) {
        ++failed;
        continue;
      }
      std::lock_guard lock(mu);
      acked.push_back(base::Json::parse(res->body)["short"]);
    }
  };
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(poster);
  // Kill once a good share has been answered, while the rest are in flight.
  while (!killed) {
    {
      std::lock_guard lock(mu);
      if (acked.size() >= kPosts / 3) {
        kill(center->Pid(), SIGKILL);
        killed = true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  threads.clear();
  center->Wait(std::chrono::seconds(5));

  size_t files = 0, leftovers = 0;
  for (const auto& e : fs::directory_iterator(data / "reports")) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".tmp")) ++leftovers;
    if (!name.ends_with(".json")) continue;
    ++files;
    EXPECT_FALSE(base::Json::parse(slurp(e.path()), nullptr, false).is_discarded()) << name << " is partial";
  }
  std::printf("kill -9: posted=%d acknowledged=%zu failed=%d files=%zu tmp-left-at-crash=%zu\n", kPosts,
              acked.size(), failed.load(), files, leftovers);
  EXPECT_GE(files, acked.size());

  StartCenter();
  const std::vector<std::string> listed = listedShorts();
  for (const std::string& s : acked) {
    SCOPED_TRACE(s);
    EXPECT_NE(std::find(listed.begin(), listed.end(), s), listed.end());
    EXPECT_EQ(Http("GET", url("/r/" + s + ".json")).status, 200);
  }
  for (const auto& e : fs::directory_iterator(data / "reports"))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

// The center again, under strace writing to `trace`.
void startTraced(std::unique_ptr<Process>& center, const fs::path& data, int port, const fs::path& trace) {
  center->Stop();
  center = std::make_unique<Process>(std::vector<std::string>{
      "/usr/bin/strace", "-f", "-o", trace.string(), "-e",
      "trace=openat,fsync,rename,renameat,renameat2,write,writev,sendmsg,sendto", BinPath("korvanectl"),
      "--addr", "127.0.0.1:" + std::to_string(port), "--data", data.string()});
}

// Stops the traced center itself (strace's child) by its PID, then strace.
void stopTraced(Process& center) {
  std::istringstream children(slurp("/proc/" + std::to_string(center.Pid()) + "/task/" +
                                    std::to_string(center.Pid()) + "/children"));
  for (pid_t child; children >> child;) kill(child, SIGTERM);
  center.Wait(std::chrono::seconds(6));
  center.Stop();
}

// fsync(temporary file) -> rename -> fsync(directory) -> answer, as the kernel saw it.
TEST_F(CenterTest, AnswerFollowsFileRenameAndDirectorySync) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  const fs::path trace = data / "strace.log";
  startTraced(center, data, port, trace);
  ASSERT_TRUE(WaitForPort(port)) << center->Stderr();
  const base::HttpResponse res = Http("POST", url("/api/reports"), ReportJSON());
  ASSERT_EQ(res.status, 200);
  const std::string shortID = base::Json::parse(res.body)["short"];
  stopTraced(*center);

  std::istringstream lines(slurp(trace));
  std::string line, tmpFD, dirFD;
  std::vector<std::string> steps;  // the four lines, in the order found
  const std::regex openTmp("openat\\(.*" + shortID + "\\.json\\.tmp\".*= ([0-9]+)");
  const std::regex openDir("openat\\(.*/reports\", O_RDONLY[^)]*O_DIRECTORY.*= ([0-9]+)");
  std::smatch m;
  while (std::getline(lines, line)) {
    if (tmpFD.empty() && std::regex_search(line, m, openTmp)) {
      tmpFD = m[1];
    } else if (steps.empty() && !tmpFD.empty() && line.find("fsync(" + tmpFD + ")") != std::string::npos) {
      steps.push_back(line);
    } else if (steps.size() == 1 && line.find("rename") != std::string::npos &&
               line.find(shortID + ".json\"") != std::string::npos) {
      steps.push_back(line);
    } else if (steps.size() == 2 && dirFD.empty() && std::regex_search(line, m, openDir)) {
      dirFD = m[1];
    } else if (steps.size() == 2 && !dirFD.empty() &&
               line.find("fsync(" + dirFD + ")") != std::string::npos) {
      steps.push_back(line);
    } else if (steps.size() == 3 && line.find("HTTP/1.1 200") != std::string::npos) {
      steps.push_back(line);
    }
  }
  ASSERT_EQ(steps.size(), 4u) << slurp(trace);
  for (const std::string& s : steps) std::printf("strace: %s\n", s.substr(0, 110).c_str());
  // Nothing answered 200 before the directory was flushed.
  const std::string all = slurp(trace);
  EXPECT_GT(all.find("HTTP/1.1 200"), all.find(steps[2]));
}

// Posts that arrive together: each gets its own report, listed and on disk,
// and they share directory flushes (fewer fsyncs of the directory than posts).
TEST_F(CenterTest, ConcurrentPostsShareDirectorySyncs) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  constexpr int kPosts = 64, kThreads = 8;
  const fs::path trace = data / "strace.log";
  startTraced(center, data, port, trace);
  ASSERT_TRUE(WaitForPort(port)) << center->Stderr();
  std::mutex mu;
  std::vector<std::string> shorts;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kPosts / kThreads; ++i) {
        const base::HttpResponse res = Http("POST", url("/api/reports"), ReportJSON());
        EXPECT_EQ(res.status, 200) << res.body;
        std::lock_guard lock(mu);
        shorts.push_back(base::Json::parse(res.body, nullptr, false).value("short", ""));
      }
    });
  threads.clear();
  std::sort(shorts.begin(), shorts.end());
  EXPECT_EQ(std::unique(shorts.begin(), shorts.end()), shorts.end()) << "two posts got one report";
  const std::vector<std::string> listed = listedShorts();
  for (const std::string& s : shorts) {
    SCOPED_TRACE(s);
    EXPECT_NE(std::find(listed.begin(), listed.end(), s), listed.end());
    EXPECT_TRUE(fs::exists(data / "reports" / (s + ".json")));
  }
  stopTraced(*center);

  // Directory fsyncs: fsyncs of a descriptor that an open of the reports
  // directory returned (strace may split a call across two lines per thread).
  std::istringstream lines(slurp(trace));
  // strace pads short process IDs to one width, so one or more spaces follow.
  const std::regex opened("^([0-9]+) +.*(openat\\(|<\\.\\.\\. openat resumed>).*= ([0-9]+)");
  const std::regex synced("^[0-9]+ +fsync\\(([0-9]+)");
  std::set<std::string> dirFDs, opening;  // descriptors of the directory; threads opening it
  int dirSyncs = 0;
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    const std::string pid = line.substr(0, line.find(' '));
    const bool ofDir = line.find("/reports\", O_RDONLY") != std::string::npos;
    if (ofDir && line.find("<unfinished") != std::string::npos) opening.insert(pid);
    if (std::regex_search(line, m, opened)) {
      const bool dir = ofDir || opening.erase(pid) > 0;
      if (dir) dirFDs.insert(m[3]);
      else dirFDs.erase(m[3]);  // the number now names another file
    } else if (std::regex_search(line, m, synced)) {
      dirSyncs += dirFDs.contains(m[1]);
    }
  }
  std::printf("posts=%d directory fsyncs=%d\n", kPosts, dirSyncs);
  EXPECT_GE(dirSyncs, 1);
  EXPECT_LT(dirSyncs, kPosts);
}

}  // namespace
}  // namespace korvane::testsupport
