/*
 * Runs FindExecutable against a throwaway directory holding a small program file and two links to
 * it. Each case passes the three sources it may draw on, a link path, the start path and a search
 * path, and compares the outcome with one expected path or with an error.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "update/executable.h"

namespace korvane::update {
namespace {

namespace fs = std::filesystem;

// Without the kernel's link the program is found from how it was started;
// when nothing names it, there is an error instead of an empty path (which
// would put ".new" into the current folder).
TEST(Executable, FoundWithoutTheKernelsLink) {
  std::string tmpl = (fs::temp_directory_path() / "korvane-exe-XXXXXX").string();
  // The path is canonical from the start because the temp folder may itself lie behind a link, and
  // resolved results are compared with it.
  const fs::path dir = fs::canonical(::mkdtemp(tmpl.data()));
  const fs::path program = dir / "bin" / "korvane";
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "program";
  fs::permissions(program, fs::perms::owner_all);
  fs::create_symlink(program, dir / "proc-exe");
  fs::create_symlink("bin/korvane", dir / "alias");
  const std::string relative = fs::relative(program, fs::current_path()).string();
  const fs::path missing = dir / "no-proc-exe";

  struct Case {
    const char* name;
    fs::path procLink;
    std::string startedAs, searchPath;
    fs::path want;  // empty: an error
  };
  // The doubled colon puts an empty element before the real folder, and the lookup must still
  // reach the program. In the last case the search path does hold the program, but with no start
  // name it must not be used.
  const Case cases[] = {
      {"the kernel's link wins", dir / "proc-exe", "elsewhere/korvane", "", program},
      {"relative start path made absolute", missing, relative, "", program},
      {"bare name looked up in PATH", missing, "korvane", "/nonexistent::" + (dir / "bin").string(), program},
      {"start path through a link is resolved", missing, (dir / "alias").string(), "", program},
      {"unresolvable start path kept as given", missing, (dir / "gone").string(), "", dir / "gone"},
      {"bare name not in PATH", missing, "korvane", "/nonexistent", ""},
      {"nothing known", missing, "", (dir / "bin").string(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = FindExecutable(c.procLink, c.startedAs, c.searchPath);
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_TRUE(got.error().Message().starts_with("update: ")) << got.error().Message();
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvane::update
