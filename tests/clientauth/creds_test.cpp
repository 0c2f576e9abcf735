/*
 * Checks the stored login: which center addresses count as the same, the file's place and
 * permissions, and when a request gets its token. Save, Load, Authorize and Clear all work on one
 * file below the fixture's directory, so the steps inside a test build on each other.
 */
#include <sys/stat.h>

#include <fstream>

#include "clientauth/creds.h"
#include "fixture.h"

namespace korvane::clientauth {
namespace {

using CredsTest = testing::ConfigDirTest;

mode_t modeOf(const std::filesystem::path& p) {
  struct stat st {};
  // Zeroed first, so a failed stat yields mode 0 after the recorded failure instead of stray bits.
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST(SameCenter, IgnoresCaseBlanksAndTrailingSlashes) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  };
  // Case, outer blanks and closing slashes are ignored, but the scheme counts: http and https are
  // different centers.
  const Case cases[] = {
      {"https://c.example.com", "https://c.example.com/", true},
      {" https://C.Example.com// ", "https://c.example.com", true},
      {"https://c.example.com", "https://d.example.com", false},
      {"http://c.example.com", "https://c.example.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(SameCenter(c.a, c.b), c.want);
  }
}

TEST_F(CredsTest, SavedLoginIsFoundOnlyForItsCenter) {
  const Creds c{"https://c.example.com", "u@example.com", "tok", base::Time::FromUnix(1773446400)};
  ASSERT_TRUE(Save(c).has_value());
  const auto path = *Path();
  EXPECT_EQ(path, dir_ / "korvane" / "auth.json");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(path.parent_path()), 0700u);
  // The address differs in case and slash from the saved one, yet the whole record, time included,
  // must come back equal.
  EXPECT_EQ(Load("https://C.example.com/"), c);
  EXPECT_FALSE(Load("https://other.example.com").has_value());

  base::HttpRequest req;
  EXPECT_TRUE(Authorize(req, "https://c.example.com").has_value());
  ASSERT_EQ(req.headers.size(), 1u);
  EXPECT_EQ(req.headers[0], (std::pair<std::string, std::string>{"Authorization", "Bearer tok"}));
  base::HttpRequest other;
  EXPECT_FALSE(Authorize(other, "https://other.example.com").has_value());
  // A refused Authorize must leave the request untouched, so a token for one center cannot travel
  // to another.
  EXPECT_TRUE(other.headers.empty());

  ASSERT_TRUE(Clear().has_value());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(Clear().has_value()) << "a missing file is no error";
}

TEST_F(CredsTest, UnusableFilesCountAsNoLogin) {
  const std::string bodies[] = {
      R"({"center":"https://c.example.com","email":"u@example.com","token":""})",
      "not json",
      R"({"center":"https://c.example.com","token":7})",
  };
  // An output stream does not create missing directories, so the parent has to exist first.
  std::filesystem::create_directories(dir_ / "korvane");
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    // The temporary stream closes at the end of this statement, so the body is on disk before Load
    // reads it; each round replaces the last.
    std::ofstream(dir_ / "korvane" / "auth.json") << body;
    EXPECT_FALSE(Load("https://c.example.com").has_value());
  }
}

TEST(Label, NamesTheMachine) {
  const std::string label = Label("korvane CLI");
  // The host part is optional, so both forms pass.
  EXPECT_TRUE(label == "korvane CLI" || label.starts_with("korvane CLI @ ")) << label;
}

}  // namespace
}  // namespace korvane::clientauth
