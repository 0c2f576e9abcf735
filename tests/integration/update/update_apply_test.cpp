/*
 * Runs the real client's update command against a local center and checks its exit code, its
 * messages and the files it leaves behind. Each test starts with an older client in bin, its own
 * copy of a signed release in dl, and a center serving that copy. A test changes one of these,
 * runs the client and compares the program's bytes with those read beforehand. On success the
 * previous program remains as korvane.old until the next start; a refused or failed update must
 * leave neither korvane.old nor korvane.new.
 */
#include <functional>

#include "update_fixture.h"

namespace korvane::testsupport {
namespace {

using UpdateCommand = ReleaseFixture;

TEST_F(UpdateCommand, OlderClientIsReplacedAndTheOldFileGoesAtTheNextStart) {
  // Read before the run because the update puts another program at this path; the same bytes must
  // turn up in korvane.old.
  const std::string before = Slurp(Client());
  Outcome r = RunClient({"update"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("当前版本 v0.12.20200101000000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("发现新版本 " + kNewVersion + "（发布于 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  更稳的 UDP 测试\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("已更新到 " + kNewVersion + "\n  " + Client().string() + "\n下次运行即为新版本。\n"),
            std::string::npos)
      << r.out;
  // Progress goes to standard error, which keeps the messages on standard output free of it.
  EXPECT_NE(r.err.find("下载 100%"), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(dir_ / "bin" / "korvane.old"), before);
  EXPECT_TRUE(fs::is_regular_file(Client()));
  // Slurp returns an empty string for a missing file as well, so this holds whether the check file
  // is empty or absent.
  EXPECT_EQ(Slurp(CheckFile()), "");

  // Starting the replaced program proves that it runs, and this start is also what removes
  // korvane.old.
  Outcome v = RunClient({"version"});
  EXPECT_EQ(v.code, 0);
  EXPECT_TRUE(v.out.starts_with("korvane " + kNewVersion + " linux/amd64")) << v.out;
  EXPECT_FALSE(fs::exists(dir_ / "bin" / "korvane.old"));
  EXPECT_FALSE(fs::exists(dir_ / "bin" / "korvane.new"));
}

TEST_F(UpdateCommand, CheckOnlyPrintsAndChangesNothing) {
  const std::string before = Slurp(Client());
  Outcome r = RunClient({"update", "--check"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("发现新版本 " + kNewVersion), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("运行 korvane update 安装\n")) << r.out;
  EXPECT_EQ(Slurp(Client()), before);
  // The center's log shows that the archive was not fetched; only reading the manifest is needed
  // to name the new version.
  EXPECT_EQ(CountLog(*center_, "GET /dl/korvane-linux-amd64.tar.gz"), 0);
}

TEST_F(UpdateCommand, DevelopmentBuildDoesNotUpdate) {
  // Overwrites the older client that SetUp installed.
  Install("korvane_update_dev");
  const std::string before = Slurp(Client());
  Outcome r = RunClient({"update"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("开发版不自动更新"), std::string::npos) << r.err;
  // The refusal comes before any request, so the center's log holds no manifest line.
  EXPECT_EQ(ManifestRequests(), 0);
  EXPECT_EQ(Slurp(Client()), before);
}

TEST_F(UpdateCommand, NotNewerIsUpToDate) {
  Install("korvane_update_new");
  // Spit creates no directories and reports no failure, so without this the check file would
  // silently not exist.
  fs::create_directories(CheckFile().parent_path());
  // The remembered version is later than the release on offer. The client must go by the manifest,
  // report itself current and clear this entry.
  Spit(CheckFile(), "v0.12.29990101000000");
  const std::string before = Slurp(Client());
  Outcome r = RunClient({"update"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("已是最新版本\n")) << r.out;
  EXPECT_EQ(Slurp(Client()), before);
  EXPECT_EQ(Slurp(CheckFile()), "") << "the remembered version is cleared";
  EXPECT_FALSE(fs::exists(dir_ / "bin" / "korvane.old"));
}

TEST_F(UpdateCommand, FailuresLeaveTheProgramByteForByte) {
  const std::string tar = "tar -czf " + (dir_ / "work" / "korvane-linux-amd64.tar.gz").string();
  // Makes a matching manifest for a repacked archive. Without it those cases would stop at the
  // size or digest check and never reach the unpacking they are about.
  const std::string resign = Release("--out " + (dir_ / "dl").string() + " --stamp " + kNewStamp +
                                     " --archive " + (dir_ / "work" / "korvane-linux-amd64.tar.gz").string());
  // Taken before any damage: for an archive of 1000 bytes the appended byte must give an error
  // naming 1001 downloaded and 1000 in the manifest.
  const int64_t size = static_cast<int64_t>(fs::file_size(Archive()));
  struct Case {
    std::string name;
    // Called later in the loop, after the good files are back in place. The lambdas capture locals
    // by reference, so they may only run inside this test.
    std::function<void()> damage;
    std::string error;
    std::vector<std::string> prefix;
  };
  const Case cases[] = {
      {"bad signature",
       [&] {
         std::string doc = Slurp(dir_ / "dl" / "update.json");
         // The searched text is 7 characters long, so this is the index of the signature's first
         // character.
         const size_t at = doc.find("\"sig\":\"") + 7;
         // Picks a digit that differs from the present one, so the signature changes while the
         // JSON stays well formed.
         doc[at] = doc[at] == '0' ? '1' : '0';
         Spit(dir_ / "dl" / "update.json", doc);
       },
       "update: 更新清单签名无效，拒绝更新"},
      {"one byte longer than size", [&] { std::ofstream(Archive(), std::ios::app) << 'x'; },
       "update: 下载大小 " + std::to_string(size + 1) + "，清单写的是 " + std::to_string(size)},
      {"digest mismatch",
       [&] {
         std::string bytes = Slurp(Archive());
         // Flipping bits in place keeps the length, so the size check passes and the digest is
         // what fails.
         bytes[bytes.size() / 2] ^= 0x55;
         Spit(Archive(), bytes);
       },
       "update: 安装包的 SHA-256 与签名清单不符，拒绝安装"},
      {"archive without the member",
       [&] {
         Spit(dir_ / "work" / "README", "no program here");
         Sh(tar + " -C " + (dir_ / "work").string() + " README");
         Sh(resign);
       },
       "update: 安装包里没有 korvane"},
      {"entry past the cap",
       [&] {
         fs::create_directories(dir_ / "work" / "big");
         // truncate makes a file of zeros without writing them, and they compress to a small
         // archive. The limit is thus met while unpacking, not while downloading.
         Sh("truncate -s 201M " + (dir_ / "work" / "big" / "korvane").string());
         Sh(tar + " -C " + (dir_ / "work" / "big").string() + " korvane");
         Sh(resign);
       },
       "update: 安装包损坏: "},
      {"directory the client may not write",
       [&] {
         fs::permissions(dir_ / "bin", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read |
                                           fs::perms::others_exec);
       },
       "update: 写不进 " + (dir_ / "bin").string() + ": ",
       // Root ignores mode bits unless it gives up the capability to.
       ::geteuid() == 0 ? std::vector<std::string>{"setpriv", "--inh-caps=-all",
                                                   "--bounding-set=-dac_override,-dac_read_search", "--"}
                        : std::vector<std::string>{}},
  };
  const std::string pristine = Slurp(Archive()), manifest = Slurp(dir_ / "dl" / "update.json");
  const std::string before = Slurp(Client());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are restored each time because a case may have replaced the archive, the manifest
    // or both.
    Spit(Archive(), pristine);
    Spit(dir_ / "dl" / "update.json", manifest);
    c.damage();
    Outcome r = RunClient({"update"}, c.prefix);
    // Gives bin its write permission back after the last case, which later updates and the
    // clean-up need.
    fs::permissions(dir_ / "bin", fs::perms::owner_all);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(Client()), before);
    EXPECT_FALSE(fs::exists(dir_ / "bin" / "korvane.new"));
    EXPECT_FALSE(fs::exists(dir_ / "bin" / "korvane.old"));
  }
}

TEST_F(UpdateCommand, CenterWithoutDownloadsOffersNothing) {
  // The first center must be gone before the second starts, as both use port_. Assigning the new
  // one directly would construct it while the old one still existed.
  center_.reset();
  center_ = std::make_unique<Process>(std::vector<std::string>{BinPath("korvanectl"), "--addr",
                                                               "127.0.0.1:" + std::to_string(port_), "--data",
                                                               (dir_ / "data").string()});
  ASSERT_TRUE(WaitForPort(port_));
  Outcome r = RunClient({"update"});
  EXPECT_EQ(r.code, 0) << r.err;
  // A center started without --dl counts as having nothing newer, so the command succeeds instead
  // of reporting an error.
  EXPECT_TRUE(r.out.ends_with("已是最新版本\n")) << r.out;
}

}  // namespace
}  // namespace korvane::testsupport
