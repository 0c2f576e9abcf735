/*
 * Covers the store for reports that could not be published: UnsentDir finds the directory, Keep
 * writes a file there, ListUnsent and ReadUnsent bring the reports back and Forget deletes one.
 * The store takes its place from HOME and XDG_STATE_HOME, so each test gets a fresh home directory
 * and an environment that points at it.
 */
#include "directory/unsent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace korvane::directory {
namespace {

namespace fs = std::filesystem;

// The mask drops the file type bits, so the result compares directly with 0700 or 0600.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Sets or clears environment variables for one test and puts them back after.
class EnvGuard {
 public:
  void set(const char* name, const std::optional<std::string>& value) {
    // The old value is copied before the change, as setenv and unsetenv may invalidate what getenv
    // returned. nullopt marks a variable that was not set, which differs from one set to an empty
    // string.
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    // Backwards, so that the oldest value wins when a name was set twice: HOME going a, b, c saves
    // a and b, and putting back b and then a ends at a.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class UnsentTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "korvane-unsent-XXXXXX").string();
    home_ = ::mkdtemp(tmpl.data());
    env_.set("HOME", home_.string());
    // Cleared, or a value from the caller's environment would lead the store out of home_.
    env_.set("XDG_STATE_HOME", std::nullopt);
  }
  void TearDown() override { fs::remove_all(home_); }

  static Unsent sample(const std::string& title, int64_t at) {
    Unsent u;
    u.Center = "http://center.test";
    u.SavedAt = base::Time::FromUnix(at);
    u.Reason = "中心返回 503 Service Unavailable";
    u.Report.Title = title;
    u.Report.PublishKey = "0123456789abcdef0123456789abcdef";
    return u;
  }

  fs::path home_;
  // Puts the environment back when the fixture is destroyed, which is after TearDown has removed
  // home_.
  EnvGuard env_;
};

TEST_F(UnsentTest, WhereTheDirectoryIs) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg, home;
    std::string want;  // relative to home_, "/abs" as is, empty for an error
  };
  // A relative XDG_STATE_HOME is an error even with HOME set; an unset or empty one falls back to
  // HOME.
  const Case cases[] = {
      {"HOME only", std::nullopt, home_.string(), (home_ / ".local/state/korvane/unsent").string()},
      {"XDG_STATE_HOME", "/srv/state", home_.string(), "/srv/state/korvane/unsent"},
      {"empty XDG_STATE_HOME falls back", "", home_.string(), (home_ / ".local/state/korvane/unsent").string()},
      {"relative XDG_STATE_HOME names none", "state", home_.string(), ""},
      {"no HOME", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A guard for each round: its destructor brings back the fixture's values before the next case
    // starts.
    EnvGuard env;
    env.set("XDG_STATE_HOME", c.xdg);
    env.set("HOME", c.home);
    auto dir = UnsentDir();
    EXPECT_EQ(dir.has_value(), !c.want.empty());
    if (dir) {
      EXPECT_EQ(dir->string(), c.want);
    }
  }
}

TEST_F(UnsentTest, KeptFilesArePrivateListedInOrderReadBackAndForgotten) {
  EXPECT_TRUE(ListUnsent()->empty()) << "no directory yet is no error";
  // Written first but stamped 100 s after the others, so the list must follow the saved time and
  // not the order of writing.
  auto later = Keep(sample("later", 1773446500));
  auto earlier = Keep(sample("earlier", 1773446400));
  auto third = Keep(sample("earlier", 1773446400));  // same second: its own file
  ASSERT_TRUE(later && earlier && third) << (later ? "" : later.error().Message());
  const fs::path dir = home_ / ".local/state/korvane/unsent";
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(*later), 0600u);
  EXPECT_EQ(later->parent_path(), dir);

  auto list = ListUnsent();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(ReadUnsent(list->back())->Report.Title, "later");
  std::ofstream(dir / "half.json.tmp") << "{";  // a write cut short is no report
  EXPECT_EQ(ListUnsent()->size(), 3u);

  auto back = ReadUnsent(*later);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  const Unsent want = sample("later", 1773446500);
  EXPECT_EQ(back->Center, want.Center);
  EXPECT_EQ(back->SavedAt, want.SavedAt);
  EXPECT_EQ(back->Reason, want.Reason);
  EXPECT_EQ(back->Report, want.Report);

  ASSERT_TRUE(Forget(*later).has_value());
  EXPECT_FALSE(fs::exists(*later));
  EXPECT_EQ(ListUnsent()->size(), 2u);
  EXPECT_TRUE(Forget(*later).has_value()) << "gone already is no error";
}

// A report file as --json prints it is read too; anything else is refused
// with the file's name.
TEST_F(UnsentTest, ReadsReportFilesAndRefusesOthers) {
  struct Case {
    const char* name;
    std::string content;
    bool ok;
  };
  const Case cases[] = {
      {"a report", R"({"schema":"korvane/v1","title":"端口深测","public":false})", true},
      {"not json", "端口深测", false},
      {"a list", "[1,2]", false},
      {"a report of the wrong shape", R"({"title":5})", false},
      {"nested too deep", std::string(100000, '['), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = home_ / "r.json";
    // The temporary stream closes at the end of the statement, so the content is written out
    // before ReadUnsent opens the file, and each case overwrites the last.
    std::ofstream(file) << c.content;
    auto got = ReadUnsent(file);
    EXPECT_EQ(got.has_value(), c.ok);
    if (got) {
      EXPECT_EQ(got->Report.Title, "端口深测");
      // A plain report file names no center, unlike one written by Keep.
      EXPECT_TRUE(got->Center.empty());
    } else {
      EXPECT_NE(got.error().Message().find(file.string()), std::string::npos) << got.error().Message();
    }
  }
  EXPECT_FALSE(ReadUnsent(home_ / "missing.json").has_value());
}

}  // namespace
}  // namespace korvane::directory
