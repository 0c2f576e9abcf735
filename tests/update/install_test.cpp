/*
 * Tests the two steps that put a new program in place, and the counter that reports progress in
 * bytes. WriteNew takes the program out of an archive into a sibling of the target ending in .new;
 * SwapIn then moves that file over the target and keeps the former program as .old. The fixture
 * gives each of these tests a directory of its own holding an old program. The counter test needs
 * no files and runs on a clock that the test moves by hand.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "archives.h"
#include "update/apply.h"
#include "update/swap.h"

namespace korvane::update {
namespace {

namespace fs = std::filesystem;
using testing::entry;
using testing::kind;
using testing::MakeArchive;

// A file that can't be opened reads as an empty string, so a missing file fails a comparison with
// the expected text instead of throwing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "korvane-update-XXXXXX").string();
    // mkdtemp fills in the X's inside the string itself, hence the writable buffer.
    dir_ = ::mkdtemp(tmpl.data());
    target_ = dir_ / "korvane";
    std::ofstream(target_) << "old program";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_, target_;
};

TEST_F(Install, NewProgramSwappedInAndOldKept) {
  const std::string archive = MakeArchive("tar.gz", {{"korvane", kind::file, "new program"}});
  ASSERT_TRUE(WriteNew(target_, archive, "k.tar.gz", "korvane").has_value());
  struct stat st {};
  ASSERT_EQ(::stat(Sibling(target_, ".new").c_str(), &st), 0);
  // Checked before the swap, which takes the .new name away.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  ASSERT_TRUE(SwapIn(target_).has_value());
  EXPECT_EQ(slurp(target_), "new program");
  EXPECT_EQ(slurp(Sibling(target_, ".old")), "old program");
  EXPECT_FALSE(fs::exists(Sibling(target_, ".new")));
}

// Another local user may leave anything at the ".new" name: a link to a file
// of ours, a link to nowhere, a stale file. The program is written into a file
// of its own all the same, and nothing is written through a link.
TEST_F(Install, WhateverLiesAtTheNewNameIsReplacedNotFollowed) {
  const fs::path victim = dir_ / "victim";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  const Case cases[] = {
      {"a link to another file", [&](const fs::path& p) { fs::create_symlink(victim, p); }},
      {"a link to a file not there yet",
       [&](const fs::path& p) { fs::create_symlink(dir_ / "made-by-us", p); }},
      {"a stale file", [](const fs::path& p) { std::ofstream(p) << "stale and longer than the program"; }},
  };
  const std::string archive = MakeArchive("tar.gz", {{"korvane", kind::file, "new program"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written afresh for each case, so damage done in one can't carry over to the next; it also
    // gives the first case's link a real file to point at.
    std::ofstream(victim) << "not yours";
    const fs::path fresh = Sibling(target_, ".new");
    c.plant(fresh);
    ASSERT_TRUE(WriteNew(target_, archive, "k.tar.gz", "korvane").has_value());
    EXPECT_FALSE(fs::is_symlink(fresh));
    // The stale file is longer than the program, so a leftover tail would show here.
    EXPECT_EQ(slurp(fresh), "new program");
    EXPECT_EQ(slurp(victim), "not yours");
    // Opening the dangling link for writing would have created this file.
    EXPECT_FALSE(fs::exists(dir_ / "made-by-us"));
    // create_symlink throws when the name is taken, so the next case needs it free.
    fs::remove(fresh);
  }
}

TEST_F(Install, FailedExtractionLeavesNothingBehind) {
  // One byte over the limit, made of zeros.
  const std::string overCap = MakeArchive("zip", {{"korvane", kind::file, "", kMaxSize + 1}});
  const std::string noMember = MakeArchive("zip", {{"README", kind::file, "x"}});
  for (const std::string& archive : {overCap, noMember}) {
    auto r = WriteNew(target_, archive, "k.zip", "korvane");
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(fs::exists(Sibling(target_, ".new")));
    EXPECT_EQ(slurp(target_), "old program");
  }
}

TEST_F(Install, SwapOfAMissingTargetRemovesTheNewFile) {
  std::ofstream(Sibling(target_, ".new")) << "new";
  fs::remove(target_);
  auto r = SwapIn(target_);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message().starts_with("update: 无法替换 " + target_.string() + ": "));
  EXPECT_FALSE(fs::exists(Sibling(target_, ".new")));
}

TEST_F(Install, UnwritableDirectoryIsNamed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere; the integration test drops the capability";
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  const std::string archive = MakeArchive("zip", {{"korvane", kind::file, "new"}});
  auto r = WriteNew(target_, archive, "k.zip", "korvane");
  // Restored before the assertions: a failed ASSERT returns at once, and TearDown can't empty a
  // directory without write permission.
  fs::permissions(dir_, fs::perms::owner_all);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message().starts_with("update: 写不进 " + dir_.string() + ": "));
}

TEST(Counter, FirstReadThenEvery200msThenTheEnd) {
  Clock::time_point now{};
  std::vector<std::pair<int64_t, int64_t>> reports;
  counter c(
      1000, [&](int64_t done, int64_t total) { reports.emplace_back(done, total); }, [&] { return now; });
  struct Step {
    int64_t bytes;
    int ms;  // clock advance before the read
    size_t reportsAfter;
  };
  // The reads fall at 0, 100, 200, 201, 401 and 402 ms. The first reports at once; the one at 200
  // ms doesn't, as more than 200 ms must have passed since the last report. So the next reports
  // come at 201 and, counted from there, at 402.
  const Step steps[] = {{100, 0, 1}, {100, 100, 1}, {100, 100, 1}, {100, 1, 2}, {100, 200, 2}, {100, 1, 3}};
  for (const Step& s : steps) {
    now += std::chrono::milliseconds(s.ms);
    c.Add(s.bytes);
    EXPECT_EQ(reports.size(), s.reportsAfter);
  }
  // The sixth read already reported 600 bytes; End reports them again, whatever the interval.
  c.End();
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports.back(), std::make_pair(int64_t{600}, int64_t{1000}));
  EXPECT_EQ(reports.front(), std::make_pair(int64_t{100}, int64_t{1000}));
}

}  // namespace
}  // namespace korvane::update
