#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/json.h"
#include "report/bounds.h"
#include "report/registry.h"
#include "report/store.h"

namespace korvane::report {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory for one test. Declare it before the store that uses it: locals are
// destroyed in reverse order, so the store is gone before its files are removed.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X's in place, so it needs a writable string of its own.
    std::string tmpl = (fs::temp_directory_path() / "korvane-store-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

base::Time at(int64_t unixSeconds) { return base::Time::FromUnix(unixSeconds); }

// Leaves Schema and Tests unset. An empty `id` makes Put draw one from the store's ID source; a
// filled one is kept, which lets a test choose the file name.
Report sample(const std::string& id, int64_t created, bool pub = true, std::string owner = "") {
  Report r;
  r.ID = id;
  r.CreatedAt = at(created);
  r.Title = "端口深测";
  r.Node.ID = "kr-01";
  r.Verdict.Kind = "ok";
  r.Verdict.Title = "正常";
  r.Public = pub;
  r.Owner = std::move(owner);
  return r;
}

// Hands out the given IDs in order, then "KV-20260314-FFFFFF".
Store::IDSource ids(std::vector<std::string> list) {
  // The list sits behind a shared pointer so that copies of the callable draw from one sequence
  // instead of each starting again at the first ID.
  auto shared = std::make_shared<std::vector<std::string>>(std::move(list));
  return [shared](const base::Time&) {
    if (shared->empty()) return std::string("KV-20260314-FFFFFF");
    std::string id = shared->front();
    shared->erase(shared->begin());
    return id;
  };
}

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared
  // with a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Store, PutCompletesStoresDurablyAndGetFindsIt) {
  TempDir tmp;
  // The fixed clock reads 2026-03-14T00:00:00Z. The report put below has neither ID, schema nor
  // time, so all three must be filled in by Put.
  auto store = NewStore(
      tmp.path() / "reports", [] { return at(1773446400); }, ids({"KV-20260314-3FA9C0"}));
  ASSERT_TRUE(store.has_value()) << store.error().Message();
  EXPECT_EQ(fs::status(tmp.path() / "reports").permissions() & fs::perms::all, fs::perms(0755));

  Report in;
  in.Title = "t";
  auto put = (*store)->Put(in);
  ASSERT_TRUE(put.has_value()) << put.error().Message();
  EXPECT_EQ(put->ID, "KV-20260314-3FA9C0");
  EXPECT_EQ(put->Schema, "korvane/v1");
  EXPECT_EQ(put->CreatedAt, at(1773446400));
  // Comparing the whole listing also proves that no temporary file stays behind after a successful
  // write.
  EXPECT_EQ(names(tmp.path() / "reports"), std::vector<std::string>{"3FA9C0.json"});
  // Two-space indent, no prefix.
  EXPECT_EQ(slurp(tmp.path() / "reports" / "3FA9C0.json"), base::DumpJson(ToJson(*put), 2));

  // Keys are trimmed and upper-cased before the lookup, so all three spellings reach 3FA9C0.json.
  for (const char* key : {"3FA9C0", " 3fa9c0 ", "3fa9c0"}) {
    SCOPED_TRACE(key);
    auto got = (*store)->Get(key);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, *put);
  }
  EXPECT_EQ((*store)->Count(), 1u);
}

// Modes are set when a directory is created, never on one that exists: an
// operator's 0700 stays, and a directory the center does not own is no error.
TEST(Store, OpeningKeepsTheModesOfExistingDirectories) {
  struct Case {
    const char* name;
    int dataMode, reportsMode;  // 0: missing; -1: a plain file in its place
    int wantData, wantReports;  // -1: opening fails
  };
  const Case cases[] = {
      {"both missing", 0, 0, 0755, 0755},
      {"an operator's 0700 is kept", 0700, 0700, 0700, 0700},
      {"an existing data directory is kept, reports is created", 0750, 0, 0750, 0755},
      {"a wider mode is not narrowed either", 0777, 0777, 0777, 0777},
      {"a file where reports belongs", 0700, -1, 0700, -1},
  };
  // The umask belongs to the whole process and decides the mode of new directories. It is pinned
  // to 022 so that the expected 0755 does not depend on the environment, and put back after the
  // loop.
  const mode_t oldMask = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path data = tmp.path() / "data", reports = data / "reports";
    if (c.dataMode > 0) {
      fs::create_directory(data);
      // The mode is set in a second step because creation is subject to the umask: 0777 would come
      // out as 0755, and the "wider mode" case would test nothing.
      fs::permissions(data, fs::perms(c.dataMode));
    }
    if (c.reportsMode > 0) {
      fs::create_directory(reports);
      fs::permissions(reports, fs::perms(c.reportsMode));
    } else if (c.reportsMode < 0) {
      std::ofstream(reports) << "x";
    }
    // The store opens before the registry saves. With both directories missing, it must therefore
    // create the parent as well as reports.
    auto store = NewStore(reports);
    auto nodes = NewNodeRegistry(data / "nodes.json");
    ASSERT_TRUE(nodes.has_value());
    Node n;
    n.ID = "kr-01";
    EXPECT_TRUE((*nodes)->Upsert(n).has_value());  // saving creates the data directory if needed
    EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms(c.wantData));
    // The data directory's mode has been checked by now, even for a failed opening; there is no
    // store left to inspect.
    if (c.wantReports < 0) {
      EXPECT_FALSE(store.has_value());
      continue;
    }
    ASSERT_TRUE(store.has_value()) << store.error().Message();
    EXPECT_EQ(fs::status(reports).permissions() & fs::perms::all, fs::perms(c.wantReports));
  }
  ::umask(oldMask);
}

TEST(Store, GetRefusesNamesThatLeaveTheDirectory) {
  TempDir tmp;
  auto store = NewStore(tmp.path() / "reports");
  ASSERT_TRUE(store.has_value());
  // A file next to the directory that a traversal would reach.
  std::ofstream(tmp.path() / "SECRET.json") << base::DumpJson(ToJson(sample("KV-1-SECRET", 1)));
  // With ".json" appended, "../SECRET" would resolve from reports to the valid report written
  // above, so a successful Get would reveal a traversal. Each bad key must give the same not-found
  // error as a missing report, and "%2e%2e" is not decoded into dots.
  for (const char* key :
       {"", "  ", "../SECRET", "..\\SECRET", "a/b", "3FA9C0.json", "..", "%2e%2e", "A\nB"}) {
    SCOPED_TRACE(key);
    auto got = (*store)->Get(key);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(base::Is(got.error(), ErrNotFound())) << got.error().Message();
  }
}

TEST(Store, RefusedReportsLeaveNoFile) {
  struct Case {
    const char* name;
    Report report;
    const char* want;
  };
  Report mismatch = sample("", 1);
  mismatch.Tests = std::vector<records::Result>{
      {.Port = 8443, .Proto = "tcp", .Dir = "down", .ObservedPort = 8080, .Reach = records::kReachOK}};
  Report schema = sample("", 1);
  schema.Schema = "korvane/v2";
  Report badID = sample("KV-20260314-..", 1);
  const Case cases[] = {
      {"port mismatch", mismatch, "report: 端口 8443 的测量实际落在 8080 上，拒绝发布"},
      {"schema", schema, "report: 未知 schema \"korvane/v2\""},
      {"id that is a path", badID, "report: bad id KV-20260314-.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    auto store = NewStore(tmp.path());
    ASSERT_TRUE(store.has_value());
    auto put = (*store)->Put(c.report);
    ASSERT_FALSE(put.has_value());
    EXPECT_EQ(put.error().Message(), c.want);
    EXPECT_TRUE(names(tmp.path()).empty());
    EXPECT_EQ((*store)->Count(), 0u);
  }
}

TEST(Store, DrawsAgainWhenTheShortIDIsTaken) {
  TempDir tmp;
  // The second ID differs from the first as a whole but has the same short part, and so the same
  // file name. Put must discard it and take the third.
  auto store = NewStore(tmp.path(), base::Time::Now,
                        ids({"KV-20260314-AAAAAA", "KV-20260315-AAAAAA", "KV-20260315-BBBBBB"}));
  ASSERT_TRUE(store.has_value());
  auto first = (*store)->Put(sample("", 1));
  auto second = (*store)->Put(sample("", 2));
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->Short(), "AAAAAA");
  EXPECT_EQ(second->ID, "KV-20260315-BBBBBB");
  // The first report still has its own creation time, so the second Put did not overwrite its
  // file.
  EXPECT_EQ((*store)->Get("AAAAAA")->CreatedAt, at(1));
}

TEST(Store, ReloadIndexesByTheIDInsideAndSkipsLeftovers) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  std::ofstream(dir / "ABCDEF.json") << base::DumpJson(ToJson(sample("KV-20260314-123456", 5)), 2);
  std::ofstream(dir / "777777.json.tmp") << base::DumpJson(ToJson(sample("KV-20260314-777777", 6)), 2);
  std::ofstream(dir / "BROKEN.json") << "{\"id\": ";
  std::ofstream(dir / "DEEP.json") << std::string(100000, '[');
  fs::create_directory(dir / "SUB.json");

  auto store = NewStore(dir);
  ASSERT_TRUE(store.has_value());
  const auto list = (*store)->List(false, 0).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Short, "123456");
  EXPECT_FALSE(fs::exists(dir / "777777.json.tmp"));  // an unacknowledged write is cleared away
  // Get goes by file name, not by the index.
  EXPECT_TRUE((*store)->Get("ABCDEF").has_value());
  EXPECT_TRUE(base::Is((*store)->Get("123456").error(), ErrNotFound()));
  // A malformed file is reported as such, not as missing.
  auto broken = (*store)->Get("broken");
  ASSERT_FALSE(broken.has_value());
  EXPECT_FALSE(base::Is(broken.error(), ErrNotFound()));
  EXPECT_TRUE(broken.error().Message().starts_with("report BROKEN: json:")) << broken.error().Message();
}

// A file stored before texts were cut keeps its text, but the index holds
// no more of it than of a report posted now.
TEST(Store, IndexHoldsAtMostAFewHundredBytesPerText) {
  TempDir tmp;
  Report r = sample("KV-20260314-ABC123", 5);
  r.Title = std::string(1 << 20, 'x');
  r.Verdict.Title = "a" + std::string(200, '\0') + std::string(2000, 'y');
  r.Verdict.Kind.clear();
  for (int i = 0; i < 200; ++i) r.Verdict.Kind += "测";
  std::ofstream(tmp.path() / "ABC123.json") << base::DumpJson(ToJson(r), 2);
  auto store = NewStore(tmp.path());
  ASSERT_TRUE(store.has_value());
  const auto list = (*store)->List(false, 0).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Title, std::string(kIndexTextLimit, 'x'));
  EXPECT_EQ(list[0].Verdict.size(), kIndexTextLimit);
  EXPECT_EQ(list[0].Kind.size(), 300u);  // a hundred characters of three bytes
  EXPECT_EQ((*store)->Get("ABC123")->Title.size(), size_t{1} << 20) << "the file itself is left alone";
}

TEST(Store, ListsNewestFirstWithLimitAndOwners) {
  TempDir tmp;
  auto store = NewStore(tmp.path());
  ASSERT_TRUE(store.has_value());
  for (int i = 0; i < 250; ++i)
    ASSERT_TRUE(
        (*store)->Put(sample(base::Sprintf("KV-20260314-%06X", i), 1000 + i, true, i % 2 ? "u1" : "")));
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE((*store)->Put(sample(base::Sprintf("KV-20260314-F%05X", i), 5000 + i, false, "u1")));

  const auto pub = (*store)->List(true, 200).value();
  ASSERT_EQ(pub.size(), 200u);
  EXPECT_EQ(pub.front().CreatedAt, at(1249));
  EXPECT_EQ(pub.back().CreatedAt, at(1050));
  EXPECT_TRUE(std::all_of(pub.begin(), pub.end(), [](const Meta& m) { return m.Public; }));
  EXPECT_EQ((*store)->List(false, 0).value().size(), 260u);

  const auto mine = (*store)->ListOwner("u1", 500).value();
  EXPECT_EQ(mine.size(), 135u);
  EXPECT_EQ(mine.front().CreatedAt, at(5009));  // private ones too
  EXPECT_TRUE((*store)->ListOwner("", 500).value().empty());
}

TEST(Store, MetaJsonHasNoOwner) {
  // The sample has an owner, so its absence from the exact text below means that it was left out,
  // not that it was empty. The text also fixes the key order.
  Meta m = MetaOf(sample("KV-20260314-3FA9C0", 1773446400, true, "u1"));
  EXPECT_EQ(
      base::DumpJson(ToJson(m)),
      R"({"id":"KV-20260314-3FA9C0","short":"3FA9C0","created_at":"2026-03-14T00:00:00Z","title":"端口深测",)"
      R"("node":"kr-01","verdict":"正常","kind":"ok","public":true})");
}

// A post repeated with its publish key (its first answer was lost) gets the
// report stored the first time, also after a restart; another owner's key, a
// post without a key, or a key whose file was removed stores a new one.
TEST(Store, ARepeatedPublishKeyIsAnsweredWithTheReportStoredFirst) {
  TempDir tmp;
  const std::vector<std::string> drawn = {"KV-20260314-AAAAAA", "KV-20260314-BBBBBB", "KV-20260314-CCCCCC",
                                          "KV-20260314-DDDDDD", "KV-20260314-EEEEEE"};
  auto source = ids(drawn);
  auto open = [&] {
    auto store = NewStore(tmp.path(), [] { return at(1773446400); }, source);
    EXPECT_TRUE(store.has_value());
    return std::move(*store);
  };
  auto keyed = [](const std::string& key, const std::string& owner = "") {
    Report r = sample("", 0, false, owner);
    r.PublishKey = key;
    return r;
  };
  const std::string key = "0123456789abcdef0123456789abcdef";
  struct Step {
    const char* name;
    Report report;
    const char* want;  // the short ID answered
    bool reopenFirst = false;
  };
  const Step steps[] = {
      {"first post", keyed(key), "AAAAAA"},
      {"the same post again", keyed(key), "AAAAAA"},
      {"the same key from another owner", keyed(key, "u1"), "BBBBBB"},
      {"that owner again", keyed(key, "u1"), "BBBBBB"},
      {"again after a restart", keyed(key), "AAAAAA", true},
      {"no key", keyed(""), "CCCCCC"},
      {"no key again", keyed(""), "DDDDDD"},
  };
  auto store = open();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.reopenFirst) store = open();
    auto put = store->Put(step.report);
    ASSERT_TRUE(put.has_value()) << put.error().Message();
    EXPECT_EQ(put->Short(), step.want);
  }
  EXPECT_EQ(names(tmp.path()),
            (std::vector<std::string>{"AAAAAA.json", "BBBBBB.json", "CCCCCC.json", "DDDDDD.json"}));
  EXPECT_EQ(store->Count(), 4u);
  EXPECT_TRUE(store->Get("AAAAAA")->Shareable().PublishKey.empty());

  fs::remove(tmp.path() / "AAAAAA.json");  // the operator removed it: stored anew
  auto again = store->Put(keyed(key));
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(again->Short(), "EEEEEE");
  EXPECT_EQ(store->Put(keyed(key))->Short(), "EEEEEE");
}

TEST(Store, ReopenedStoreKeepsEverything) {
  TempDir tmp;
  {
    auto store = NewStore(tmp.path());
    ASSERT_TRUE(store.has_value());
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE((*store)->Put(sample(base::Sprintf("KV-20260314-00000%d", i), i)));
  }
  auto again = NewStore(tmp.path());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)->Count(), 3u);
}

}  // namespace
}  // namespace korvane::report
