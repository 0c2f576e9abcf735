/*
 * Covers the download index from file name to opened file. describe decides from the name alone
 * whether a file is listed and how it is labelled. list combines that with size, time, digest and
 * the versions in .release.json, and keeps its result until something in the directory changes.
 * open is separate from the listing: it also accepts unlisted files such as update.json, but only
 * by a plain name. The directory tests work on real files and count the hash calls to tell a
 * rebuild from a cached answer.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "center/dl_index.h"

namespace korvane::center {
namespace {

namespace fs = std::filesystem;

// Rows for unlisted names give only the first two fields; the rest stay at their defaults and are
// not compared, because the loop moves on once describe has returned nothing.
TEST(Describe, ListingRulesAndPlatformLabels) {
  const std::string serverNote = "包内附服务端 korvaned / korvanectl —— 服务端只发 Linux 版。";
  struct Case {
    std::string name;
    bool listed;
    std::string title, platform;
    int order;
    bool primary, serverNote, upstream;
  };
  const Case cases[] = {
      {"korvane-gui-windows.zip", true, "korvane 桌面版", "Windows x64", 0, true, false, false},
      {"KORVANE-GUI.ZIP", true, "korvane 桌面版", "Windows x64", 0, true, false, false},
      {"iperf-3.17-win64.zip", true, "iperf3（官方 Windows 构建）", "Windows x64", 1, false, false, true},
      {"korvane-skill.zip", true, "AI skill 包", "Claude Code / Cursor", 2, false, false, false},
      {"korvane-linux-amd64.tar.gz", true, "命令行版", "Linux x64", 3, false, true, false},
      {"korvane-linux-arm64.tar.gz", true, "命令行版", "Linux ARM64", 3, false, true, false},
      {"korvane-windows-amd64.zip", true, "命令行版", "Windows x64", 3, false, false, false},
      {"korvane-windows-arm64.zip", true, "命令行版", "Windows ARM64", 3, false, false, false},
      {"korvane-darwin-amd64.tar.gz", true, "命令行版", "macOS Intel", 3, false, false, false},
      {"korvane-darwin-arm64.tar.gz", true, "命令行版", "macOS Apple 芯片", 3, false, false, false},
      {"korvane-freebsd.tar.gz", true, "命令行版", "多平台", 3, false, false, false},
      {"korvane_0.12.20300101000000_amd64.deb", true, "命令行版（Debian 包）", "Debian / Ubuntu x64", 4, false, false,
       false},
      {"korvaned_0.12.20300101000000_amd64.deb", true, "节点服务端（Debian 包）", "Debian / Ubuntu x64", 4, false,
       false, false},
      {"korvanectl_0.12.20300101000000~dev_arm64.deb", true, "中心服务端（Debian 包）", "Debian / Ubuntu ARM64", 4,
       false, false, false},
      {"korvanectl_0.12_i386.deb", true, "中心服务端（Debian 包）", "Debian / Ubuntu", 4, false, false, false},
      {"iperf3_3.12-1_amd64.deb", false},
      {"korvane-linux-amd64.deb", false},
      {"update.json", false},
      {"korvane-linux-amd64.tgz", false},
      {"iperf-3.17.tar.gz", false},
      {"install.sh", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = describe(c.name);
    ASSERT_EQ(f.has_value(), c.listed);
    if (!f) continue;
    // The name keeps its original spelling even though matching ignores case, as the
    // KORVANE-GUI.ZIP row shows. Links are built from it, so it has to match the file on disk.
    EXPECT_EQ(f->Name, c.name);
    EXPECT_EQ(f->Title, c.title);
    EXPECT_EQ(f->Platform, c.platform);
    EXPECT_EQ(f->order, c.order);
    EXPECT_EQ(f->Primary, c.primary);
    EXPECT_EQ(f->Desc.ends_with(serverNote), c.serverNote);
    EXPECT_EQ(!f->Upstream.empty(), c.upstream);
  }
}

// The unit is chosen before rounding: 1048575 is still below one MB, and 1023.999 KB then rounds
// to 1024 KB. KB are shown whole, so 1536 bytes give 2 KB, while MB keep one decimal.
TEST(HumanSize, Edges) {
  const std::pair<int64_t, std::string> cases[] = {
      {0, "0 B"},           {1023, "1023 B"},    {1024, "1 KB"},        {1536, "2 KB"},
      {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {52428800, "50.0 MB"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(humanSize(bytes), text);
  }
}

class DlDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable string of its own.
    std::string tmpl = (fs::temp_directory_path() / "korvane-dl-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // next call reads them.
  void put(const std::string& name, const std::string& content) { std::ofstream(dir_ / name) << content; }
  // Moves a file's modification time, as a new upload would.
  void touch(const std::string& name, int64_t sec) {
    const struct timespec times[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / name).c_str(), times, 0), 0);
  }
  // A listing whose hashing is counted.
  dlIndex index() {
    // The hasher captures this, so the index must not outlive the fixture object.
    return dlIndex(dir_, [this](const fs::path& p) {
      ++hashed_;
      return base::HashFile(p);
    });
  }

  fs::path dir_;
  int hashed_ = 0;
};

// Three entries must stay out: update.json, which no rule lists, a dot file, and a directory whose
// name looks like an archive. The rest are sorted by order, so the zip with order 0 precedes the
// archive with order 3.
TEST_F(DlDir, ListsSortedWithVersionAndDigest) {
  put("korvane-linux-amd64.tar.gz", "cli");
  put("korvane-gui-windows.zip", "gui");
  put("update.json", "{}");
  put(".release.json", R"({"korvane-linux-amd64.tar.gz":{"version":"v0.12.20300101000000","x":1}})");
  put(".hidden.zip", "x");
  fs::create_directory(dir_ / "korvane-dir.zip");
  touch("korvane-gui-windows.zip", 1789395082);  // 2026-09-14 14:11:22 UTC
  auto files = index().list();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].Name, "korvane-gui-windows.zip");
  EXPECT_EQ(files[0].Version, "");
  // Shown eight hours ahead of UTC, without seconds: 14:11:22 becomes 22:11.
  EXPECT_EQ(files[0].Published, "2026-09-14 22:11");
  EXPECT_EQ(files[0].Size, "3 B");
  EXPECT_EQ(files[1].Name, "korvane-linux-amd64.tar.gz");
  EXPECT_EQ(files[1].Version, "v0.12.20300101000000");
  // sha256sum of the three bytes "cli".
  EXPECT_EQ(files[1].SHA256, "99bb88401742848e032fd6f51709415fb6be169a72d2e5d7fc44289255160d3c");
}

// A rebuild hashes both files, even when only one of them or just the manifest has changed, so the
// count climbs in steps of two: 2, 4, 6, 8.
TEST_F(DlDir, RebuiltOnlyWhenAFileOrTheManifestChanges) {
  put("korvane-linux-amd64.tar.gz", "cli");
  put("korvane-windows-amd64.zip", "win");
  auto idx = index();
  ASSERT_EQ(idx.list().size(), 2u);
  EXPECT_EQ(hashed_, 2);
  idx.list();
  EXPECT_EQ(hashed_, 2) << "an unchanged directory is answered from the cache";

  touch("korvane-windows-amd64.zip", 1789395082);
  idx.list();
  EXPECT_EQ(hashed_, 4) << "a touched file rebuilds the listing";

  put(".release.json", R"({"korvane-windows-amd64.zip":{"version":"v2"}})");
  touch(".release.json", 1789395000);
  auto files = idx.list();
  EXPECT_EQ(hashed_, 6) << "a new manifest rebuilds the listing";
  EXPECT_EQ(files[1].Version, "v2");

  // The file grows from 3 to 12 bytes.
  put("korvane-linux-amd64.tar.gz", "changed size");
  EXPECT_EQ(idx.list()[0].Size, "12 B");
  EXPECT_EQ(hashed_, 8);
}

// The four manifests fail at different depths: no JSON, no object at the top, an entry that is no
// object, and a version that is no string. One bad entry drops the versions as a whole, yet the
// manifest's time is still reported and the file is still listed.
TEST_F(DlDir, MalformedManifestOnlyDropsVersions) {
  put("korvane-linux-amd64.tar.gz", "cli");
  for (const std::string bad : {"not json", "[1]", R"({"korvane-linux-amd64.tar.gz":"v1"})",
                                R"({"korvane-linux-amd64.tar.gz":{"version":3}})"}) {
    SCOPED_TRACE(bad);
    put(".release.json", bad);
    // A new index for each manifest, so no listing cached from the previous one can answer.
    auto idx = index();
    auto [versions, modified] = idx.manifest();
    EXPECT_FALSE(versions.has_value());
    EXPECT_NE(modified, 0);
    auto files = idx.list();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].Version, "");
  }
}

TEST_F(DlDir, NoDirectoryListsNothing) {
  EXPECT_TRUE(dlIndex("").list().empty());
  EXPECT_TRUE(dlIndex(dir_ / "missing").list().empty());
}

TEST_F(DlDir, OpenTakesOnlyPlainNamesOfRegularFiles) {
  put("update.json", "{}");
  put(".release.json", "{}");
  fs::create_directory(dir_ / "sub");
  // The file exists, so refusing sub/inner below is due to the slash and not to a missing file.
  put("sub/inner", "x");
  auto idx = index();
  ASSERT_TRUE(idx.open("update.json").has_value());
  EXPECT_EQ(idx.open("update.json")->size, 2);
  for (const std::string& bad : std::initializer_list<std::string>{
           "", ".", "..", ".release.json", "sub", "sub/inner", "..\\x", "../etc/passwd", "missing",
           std::string("update.json\0.exe", 16), "update.json\r\nX-Evil: 1", "update.json\x7f"}) {
    SCOPED_TRACE(bad);
    auto f = idx.open(bad);
    ASSERT_FALSE(f.has_value());
    // A refused name must look like a missing file. ErrUnreadable is a separate outcome and would
    // tell the caller something different.
    EXPECT_FALSE(base::Is(f.error(), ErrUnreadable()));
  }
  EXPECT_FALSE(dlIndex("").open("update.json").has_value());
}

}  // namespace
}  // namespace korvane::center
