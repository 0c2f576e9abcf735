/*
 * Exercises a node registry that is held in memory and saved to a JSON file when a node registers.
 * Each test gets its own temporary directory and a clock it can move, so file contents and
 * LastSeen stamps are known exactly. Start-up, ordering, replacement, reopening and a failed save
 * are covered.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "report/registry.h"

namespace korvane::report {
namespace {

namespace fs = std::filesystem;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "korvane-reg-XXXXXX").string();
    // mkdtemp() overwrites the X's in place, so it needs a writable string and not a constant.
    dir_ = ::mkdtemp(tmpl.data());
    path_ = dir_ / "nodes.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<NodeRegistry> open() {
    // The clock reads now_ through this on each call, so a test moves time by assigning now_, and
    // the registry must not outlive the fixture.
    auto reg = NewNodeRegistry(path_, [this] { return now_; });
    EXPECT_TRUE(reg.has_value());
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed open is recorded
    // above and returned as null.
    return reg ? std::move(*reg) : nullptr;
  }
  std::string file() const {
    std::ifstream in(path_);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_, path_;
  base::Time now_ = base::Time::FromUnix(1773446400);
};

Node node(const char* id) {
  // LastSeen is left unset, because Upsert stamps it from the registry's clock.
  Node n;
  n.ID = id;
  n.Name = id;
  n.Host = "198.51.100.7";
  n.Mode = "range";
  return n;
}

TEST_F(RegistryTest, StartsEmptyWithoutAFileOrWithAnUnreadableOne) {
  for (const char* content :
       {static_cast<const char*>(nullptr), "not json", "{\"id\":1}", "[[[[", "[{\"id\":5}]"}) {
    SCOPED_TRACE(content ? content : "(no file)");
    // The rounds share one directory, and the previous one saved a file there, so the round
    // without a file needs this.
    fs::remove(path_);
    if (content) std::ofstream(path_) << content;
    auto reg = open();
    ASSERT_TRUE(reg);
    EXPECT_TRUE(reg->List().empty());
    // The next registration overwrites whatever was there.
    ASSERT_TRUE(reg->Upsert(node("kr-01")).has_value());
    EXPECT_EQ(file(), EncodeNodes(reg->List()));
    EXPECT_FALSE(fs::exists(path_.string() + ".tmp"));
  }
}

TEST_F(RegistryTest, ListsAndSavesSortedByID) {
  auto reg = open();
  ASSERT_TRUE(reg->Upsert(node("kr-01")));
  now_ = now_.Add(std::chrono::seconds(5));
  ASSERT_TRUE(reg->Upsert(node("jp-01")));
  const auto list = reg->List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ID, "jp-01");
  EXPECT_EQ(list[1].ID, "kr-01");
  EXPECT_EQ(list[0].LastSeen, now_);
  // Registering jp-01 must not restamp kr-01, which stays five seconds older.
  EXPECT_EQ(list[1].LastSeen, now_.Add(-std::chrono::seconds(5)));
  const std::string text = file();
  EXPECT_LT(text.find("jp-01"), text.find("kr-01"));
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"jp-01\""));
}

TEST_F(RegistryTest, ARegistrationReplacesTheWholeRecord) {
  auto reg = open();
  Node first = node("kr-01");
  first.WebHost = "kr-01.example.net";
  first.WebReady = true;
  first.Waiting = 3;
  ASSERT_TRUE(reg->Upsert(first));
  // This record leaves the web fields and Waiting at their defaults; a merge would keep the
  // earlier values.
  ASSERT_TRUE(reg->Upsert(node("kr-01")));
  auto got = reg->Get("kr-01");
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->WebReady);
  EXPECT_EQ(got->WebHost, "");
  EXPECT_EQ(got->Waiting, 0);
  EXPECT_FALSE(reg->Get("jp-01").has_value());
}

TEST_F(RegistryTest, AReopenedRegistryHasEveryNode) {
  {
    // The block destroys this registry before the next one opens, so the nodes can only come back
    // from the file.
    auto reg = open();
    ASSERT_TRUE(reg->Upsert(node("kr-01")));
    ASSERT_TRUE(reg->Upsert(node("jp-01")));
  }
  auto again = open();
  const auto list = again->List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].Host, "198.51.100.7");
  EXPECT_EQ(list[1].LastSeen, now_);
}

TEST_F(RegistryTest, AFailedSaveKeepsTheRecordInMemory) {
  auto reg = NewNodeRegistry(dir_ / "missing-parent-is-a-file" / "nodes.json", [this] { return now_; });
  ASSERT_TRUE(reg.has_value());
  // Once the registry is open, a plain file takes the name of its parent directory, so nothing can
  // be created beneath it. Unlike a permission bit, this also stops root.
  std::ofstream(dir_ / "missing-parent-is-a-file") << "x";
  EXPECT_FALSE((*reg)->Upsert(node("kr-01")).has_value());
  EXPECT_TRUE((*reg)->Get("kr-01").has_value());
}

}  // namespace
}  // namespace korvane::report
