/*
 * Checks which release file Choose offers and when CheckWith declines to look for one. The helpers
 * cli() and manifest() build a valid linux/amd64 release newer than the stamps passed as the
 * running build's, and each case changes what it is about. Results have two layers: the outer one
 * holds an error or an answer, and the inner one is empty when there is nothing to offer.
 */
#include <gtest/gtest.h>

#include "update/check.h"

namespace korvane::update {
namespace {

File cli(std::string name = "korvane-linux-amd64.tar.gz", std::string member = "korvane") {
  return {"cli", "linux", "amd64", std::move(name), std::move(member), std::string(64, 'a'), 100};
}

Manifest manifest(std::vector<File> files, std::string stamp = "20300101000000") {
  // Braced initializers are evaluated left to right, so the version copies `stamp` before the next
  // element moves it away.
  return {"v0.12." + stamp, std::move(stamp), "2030-01-01T00:00:00Z", "", std::move(files)};
}

TEST(Choose, WhichFileAndWhetherNewer) {
  const std::string own = "20260101000000";
  struct Case {
    std::string name;
    Manifest m;
    bool offered;
  };
  File gui = cli("korvane-gui.zip");
  gui.App = "gui";
  File windows = cli("korvane-windows-amd64.zip");
  windows.OS = "windows";
  File arm = cli("korvane-linux-arm64.tar.gz");
  arm.Arch = "arm64";
  // Choose gets no platform argument, so the offered cases expect a test run on linux/amd64.
  const Case cases[] = {
      {"newer cli", manifest({cli()}), true},
      {"only gui", manifest({gui}), false},
      {"other platforms only", manifest({windows, arm}), false},
      {"equal stamp", manifest({cli()}, own), false},
      {"older stamp", manifest({cli()}, "20250101000000"), false},
      {"cli after others", manifest({gui, windows, cli()}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = Choose(c.m, own, "cli", "http://center.example//");
    ASSERT_TRUE(a.has_value()) << a.error().Message();
    ASSERT_EQ(a->has_value(), c.offered);
    if (!c.offered) continue;
    // The base URL ends in two slashes, yet the result has a single one before "dl".
    EXPECT_EQ((*a)->URL, "http://center.example/dl/korvane-linux-amd64.tar.gz");
    EXPECT_EQ((*a)->Published, "2030-01-01 08:00");  // Beijing time
    EXPECT_EQ((*a)->Version, "v0.12.20300101000000");
  }
}

TEST(Choose, NamesMustBePlain) {
  struct Case {
    std::string name, member;
  };
  const Case cases[] = {
      {"../korvane.tar.gz", "korvane"},
      {"a\\b.tar.gz", "korvane"},
      {".hidden.tar.gz", "korvane"},
      {"k.tar.gz", "bin/korvane"},
      {"k.tar.gz", "bin\\korvane"},
      {"k.tar.gz", ".korvane"},
      {"", "korvane"},
      {"k.tar.gz", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.member);
    // Stamp, app and platform would all qualify, which leaves the names as the reason for the
    // error.
    auto a = Choose(manifest({cli(c.name, c.member)}), "20260101000000", "cli", "http://c");
    ASSERT_FALSE(a.has_value());
    EXPECT_TRUE(a.error().Message().starts_with("update: 更新清单里的文件名 \"")) << a.error().Message();
    EXPECT_TRUE(a.error().Message().ends_with("\" 不合法"));
  }
}

TEST(Choose, UnparsablePublicationTimeIsShownAsWritten) {
  Manifest m = manifest({cli()});
  m.Published = "昨天";
  auto a = Choose(m, "20260101000000", "cli", "http://c");
  // Both layers must hold: no error, and an update on offer despite the unreadable time.
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->Published, "昨天");
}

TEST(CheckWith, DevelopmentBuildsFetchNothing) {
  // Empty, blank, 13 digits instead of 14, and 14 characters ending in a letter.
  for (const std::string stamp : {"", "  ", "2026010100000", "2026010100000x"}) {
    SCOPED_TRACE(stamp);
    // The URL is never dialled: nothing listens there.
    auto a = CheckWith({}, "http://127.0.0.1:1", "cli", stamp, std::nullopt);
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().Message(), "开发版不自动更新");
  }
}

}  // namespace
}  // namespace korvane::update
