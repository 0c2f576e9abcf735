#pragma once
// A release made with scripts/release.sh and the tests' own key, served by a
// real korvanectl, and a stamped client copied into a directory of its own so
// that updating it replaces the copy, never the build's program.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ports.h"
#include "support/process.h"

namespace korvane::testsupport {

namespace fs = std::filesystem;

inline constexpr const char* kOldStamp = "20200101000000";
inline constexpr const char* kNewStamp = "20300101000000";
inline const std::string kNewVersion = std::string("v0.12.") + kNewStamp;

inline std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void Spit(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline fs::path TempDir(const char* what) {
  std::string tmpl = (fs::temp_directory_path() / (std::string("korvane-") + what + "-XXXXXX")).string();
  return ::mkdtemp(tmpl.data());
}

// A shell command of the test's own making; its output goes to the test log.
inline void Sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

struct Outcome {
  int code = -1;
  std::string out, err;
};

inline Outcome RunProgram(std::vector<std::string> argv, const Env& env) {
  Process p(std::move(argv), env);
  Outcome r;
  r.code = p.Wait(std::chrono::seconds(60)).value_or(-1);
  r.out = p.Stdout();
  r.err = p.Stderr();
  return r;
}

class ReleaseFixture : public ::testing::Test {
 public:
  // The good release, made once: the newer client with korvaned and korvanectl.
  static void SetUpTestSuite() {
    shared_ = TempDir("release");
    fs::create_directories(shared_ / "stage");
    fs::create_symlink(BinPath("korvane_update_new"), shared_ / "stage" / "korvane");
    fs::create_symlink(BinPath("korvaned"), shared_ / "stage" / "korvaned");
    fs::create_symlink(BinPath("korvanectl"), shared_ / "stage" / "korvanectl");
    Sh(Release("--out " + (shared_ / "dl").string() + " --bin " + (shared_ / "stage").string() + " --stamp " +
               kNewStamp + " --notes '更稳的 UDP 测试'"));
  }
  static void TearDownTestSuite() { fs::remove_all(shared_); }

  static std::string Release(const std::string& args) {
    return SourceDir() + "/scripts/release.sh --key " + BuildDir() + "/tests/integration/update/release-test-key.pem " +
           args + " >/dev/null";
  }

 protected:
  void SetUp() override {
    dir_ = TempDir("update");
    fs::copy(shared_ / "dl", dir_ / "dl", fs::copy_options::recursive);
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "work");
    Install("korvane_update_old");
    port_ = FreePort();
    center_ = std::make_unique<Process>(
        std::vector<std::string>{BinPath("korvanectl"), "--addr", "127.0.0.1:" + std::to_string(port_),
                                 "--data", (dir_ / "data").string(), "--dl", (dir_ / "dl").string()});
    ASSERT_TRUE(WaitForPort(port_)) << center_->Stderr();
  }
  void TearDown() override {
    center_.reset();
    fs::permissions(dir_ / "bin", fs::perms::owner_all);
    fs::remove_all(dir_);
  }

  // Puts a build of the client in place as <dir>/bin/korvane.
  void Install(const std::string& program) {
    fs::copy_file(BinPath(program), Client(), fs::copy_options::overwrite_existing);
  }
  fs::path Client() const { return dir_ / "bin" / "korvane"; }
  fs::path Archive() const { return dir_ / "dl" / "korvane-linux-amd64.tar.gz"; }
  fs::path CheckFile() const { return dir_ / "config" / "korvane" / "update-check"; }
  std::string CenterURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  Env ClientEnv() const {
    return {{"KORVANE_CENTER", CenterURL()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"HOME", dir_.string()},
            {"NO_COLOR", ""}};
  }
  Outcome RunClient(std::vector<std::string> words, std::vector<std::string> prefix = {}) {
    prefix.push_back(Client().string());
    prefix.insert(prefix.end(), words.begin(), words.end());
    return RunProgram(prefix, ClientEnv());
  }
  // How many times the center was asked for the manifest.
  int ManifestRequests() const { return CountLog(*center_, "GET /dl/update.json"); }

  static inline fs::path shared_;
  fs::path dir_;
  int port_ = 0;
  std::unique_ptr<Process> center_;
};

}  // namespace korvane::testsupport
