#include "base/committer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

namespace korvane::base {
namespace {

namespace fs = std::filesystem;

class CommitterTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "korvane-committer-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A missing file reads as an empty string, which differs from each content the tests expect.
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  size_t leftovers() const {
    size_t n = 0;
    // Searches subfolders too; the comparison adds 1 for a match and 0 otherwise.
    for (const auto& e : fs::recursive_directory_iterator(dir_)) n += e.path().string().ends_with(".tmp");
    return n;
  }
  fs::path dir_;
};

// Writers on many threads at once: each file lands whole under its own name,
// and writes that queued together shared directory flushes.
TEST_F(CommitterTest, ConcurrentWritesLandWholeAndShareDirectorySyncs) {
  constexpr int kThreads = 8, kEach = 8;
  // Declared before the threads, so it outlives them even if the test returns early.
  Committer c(dir_, 0644);
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&c, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = std::to_string(t) + "-" + std::to_string(i) + ".json";
        EXPECT_TRUE(c.Write(name, "data of " + name).has_value()) << name;
      }
    });
  // Destroying a jthread joins it, so the writes have returned before the files are read.
  threads.clear();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) {
      const std::string name = std::to_string(t) + "-" + std::to_string(i) + ".json";
      EXPECT_EQ(read(name), "data of " + name);
      struct stat st {};
      ASSERT_EQ(::stat((dir_ / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
  EXPECT_EQ(leftovers(), 0u);
  std::printf("directory syncs for %d writes: %llu\n", kThreads * kEach,
              static_cast<unsigned long long>(c.DirSyncs()));
  EXPECT_GE(c.DirSyncs(), 1u);
  // 8 threads with 8 files each make 64 writes; 63 flushes or fewer prove that at least two writes
  // shared one.
  EXPECT_LT(c.DirSyncs(), static_cast<uint64_t>(kThreads * kEach));
}

// A write that fails fails alone: the others of its batch still land, and it
// leaves no temporary file behind.
TEST_F(CommitterTest, AFailedWriteFailsAlone) {
  struct Case {
    std::string name;
    bool ok;
  };
  // Nothing creates the folder "missing", so opening a file in it fails while its neighbours
  // succeed.
  const Case cases[] = {{"a.json", true}, {"missing/b.json", false}, {"c.json", true}, {"d.json", true}};
  Committer c(dir_, 0644);
  // Sized in full before anything is submitted, because the callbacks keep a reference to it and
  // fill their own slot.
  std::vector<std::promise<std::expected<void, Error>>> results(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)  // queued back to back, so they tend to share a batch
    c.Submit(cases[i].name, "x", [&results, i](std::expected<void, Error> r) { results[i].set_value(r); });
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(k.name);
    // Waits for this write's callback, so the file checks below cannot run too early.
    const auto r = results[i].get_future().get();
    EXPECT_EQ(r.has_value(), k.ok);
    EXPECT_EQ(fs::exists(dir_ / k.name), k.ok);
    if (!k.ok) {
      EXPECT_NE(r.error().Message().find("open "), std::string::npos);
    }
  }
  EXPECT_EQ(leftovers(), 0u);
}

// The room kept free on the file system: a write that would eat into it fails
// as a full disk does, before anything is written; without a reserve, or with
// one the disk has room for, the same write lands.
TEST_F(CommitterTest, AWriteIntoTheReserveFailsAsADiskFull) {
  struct Case {
    const char* name;
    FreeReserve reserve;
    bool ok;
  };
  const Case cases[] = {
      {"no reserve", {}, true},
      {"a reserve the disk has room for", {1e-12, 1}, true},
      {"the whole file system kept free", {1.0, UINT64_MAX}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string name = std::string(k.name) + ".json";
    std::expected<void, Error> r;
    {
      Committer c(dir_, 0644, ".tmp", k.reserve);
      r = c.Write(name, std::string(10000, 'x'));
    }
    EXPECT_EQ(r.has_value(), k.ok);
    EXPECT_EQ(fs::exists(dir_ / name), k.ok);
    if (!k.ok) {
      EXPECT_TRUE(r.error().Message().ends_with(": No space left on device")) << r.error().Message();
    }
  }
  EXPECT_EQ(leftovers(), 0u);
}

// A bounded queue counts writes until their answer has run: one whose answer
// still runs holds its place.
TEST_F(CommitterTest, TrySubmitRefusesWhileTheQueueIsFull) {
  Committer c(dir_, 0644);
  std::promise<void> gate, entered;
  std::shared_future<void> open = gate.get_future().share();
  ASSERT_TRUE(c.TrySubmit(
      "held.json", "12345",
      [&entered, open](auto) {
        entered.set_value();
        open.wait();
      },
      2, 100));
  entered.get_future().wait();
  struct Case {
    const char* name;
    size_t bytes, maxJobs, maxBytes;
    bool queued;
  };
  const Case cases[] = {
      {"room for a second write", 1, 3, 100, true},  // two pending now
      {"as many writes as allowed", 1, 2, 100, false},
      {"as many bytes as allowed", 1, 10, 6, false},
      {"room in both", 1, 10, 100, true},
  };
  std::vector<std::promise<void>> done(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(k.name);
    const bool queued = c.TrySubmit(
        std::string("f") + std::to_string(i) + ".json", std::string(k.bytes, 'x'),
        [&done, i](auto) { done[i].set_value(); }, k.maxJobs, k.maxBytes);
    EXPECT_EQ(queued, k.queued);
    if (!queued) done[i].set_value();  // a refused write's answer never runs
  }
  gate.set_value();
  for (auto& d : done) d.get_future().wait();
  EXPECT_TRUE(fs::exists(dir_ / "f3.json"));
  EXPECT_FALSE(fs::exists(dir_ / "f1.json"));
}

}  // namespace
}  // namespace korvane::base
