/*
 * Runs the report store's rules on both back ends: listing and lookup, refusal of a bad report,
 * redrawing of taken IDs, concurrent posts and repeats under a publish key. sample() builds a
 * report timed from the fixture's start, and ids() scripts the IDs a store draws for reports
 * posted without one. Reports are often posted through reports() and read through peerReports(),
 * so whatever one center has answered must already be visible at the other.
 */
#include <algorithm>
#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "backends.h"
#include "base/format.h"

namespace korvane::pgstore::testing {
namespace {

using report::Report;

// created is in seconds after the fixture's start, so a larger value is a newer report. An empty
// id leaves the store to draw one. The time carries a zone of +8 hours, which must survive storage
// as well.
Report sample(const std::string& id, int64_t created, bool pub = true, std::string owner = "") {
  Report r;
  r.ID = id;
  r.CreatedAt = base::Time::FromUnix(1773446400 + created).In(8 * 3600);
  r.Title = "端口深测";
  r.Node.ID = "kr-01";
  r.Verdict.Kind = "ok";
  r.Verdict.Title = "正常";
  r.Public = pub;
  r.Owner = std::move(owner);
  return r;
}

// The list sits behind a shared_ptr so that copies of the returned function draw from one
// sequence. Given A, A, B it yields A, A, B and then the fixed last ID on each further call. It
// takes no lock, so it suits only posts made one at a time.
report::Store::IDSource ids(std::vector<std::string> list) {
  auto shared = std::make_shared<std::vector<std::string>>(std::move(list));
  return [shared](const base::Time&) {
    if (shared->empty()) return std::string("KV-20260314-FFFFFF");
    std::string id = shared->front();
    shared->erase(shared->begin());
    return id;
  };
}

using ReportCases = Stores;

TEST_P(ReportCases, StoresListsAndFindsReportsAsOneCenterDoes) {
  // 25 public reports at seconds 100 to 124, the 12 odd ones owned by u1, then five private ones
  // of u1 at 500 to 504, newer than all the public ones.
  for (int i = 0; i < 25; ++i)
    ASSERT_TRUE(reports().Put(sample(base::Sprintf("KV-20260314-%06X", i), 100 + i, true, i % 2 ? "u1" : "")));
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(reports().Put(sample(base::Sprintf("KV-20260314-F%05X", i), 500 + i, false, "u1")));

  // Twenty of the 25 public reports, from number 24 (hex 18) down to 5. The private five are newer
  // still, so applying the limit before the filter would return only 15.
  const auto pub = peerReports().List(true, 20).value();
  ASSERT_EQ(pub.size(), 20u);
  EXPECT_EQ(pub.front().Short, "000018");  // the newest public one
  EXPECT_EQ(pub.back().Short, "000005");
  EXPECT_TRUE(std::all_of(pub.begin(), pub.end(), [](const report::Meta& m) { return m.Public; }));
  EXPECT_EQ(pub.front().CreatedAt, sample("", 124).CreatedAt) << "the time and its zone come back as stored";
  // A limit of 0 means no limit.
  EXPECT_EQ(peerReports().List(false, 0).value().size(), 30u);
  const auto mine = peerReports().ListOwner("u1", 500).value();
  // 12 public and 5 private.
  EXPECT_EQ(mine.size(), 17u);
  EXPECT_EQ(mine.front().Short, "F00004");  // private ones too
  EXPECT_FALSE(mine.front().Public);
  // 13 reports have no owner, but an empty owner must not be taken as a request for them.
  EXPECT_TRUE(peerReports().ListOwner("", 500).value().empty());
  EXPECT_EQ(peerReports().Count(), 30u);

  struct Case {
    std::string asked;
    bool found;
  };
  // Case and outer blanks are forgiven. The forms with dots, slashes or a suffix must not reach
  // the stored 000000 as a file path might, and ABCDEF is well formed but was never stored.
  const Case cases[] = {{" f00004 ", true}, {"000000", true}, {"", false}, {"../000000", false},
                        {"00\\0000", false}, {"000000.json", false}, {"ABCDEF", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    auto r = peerReports().Get(c.asked);
    EXPECT_EQ(r.has_value(), c.found);
    if (!r) EXPECT_TRUE(base::Is(r.error(), report::ErrNotFound()));
  }
  const auto got = peerReports().Get("f00004");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Owner, "u1");
  EXPECT_EQ(got->Title, "端口深测");
  Report want = sample("KV-20260314-F00004", 504, false, "u1");
  // sample() does not set Schema but the stored report has it, so it is filled in before the two
  // are compared whole as JSON.
  want.Schema = report::kSchema;
  EXPECT_EQ(report::ToJson(*got), report::ToJson(want));
}

TEST_P(ReportCases, RefusedReportsLeaveNothingAndTakenIDsAreDrawnAgain) {
  // The second good post draws the first one's ID, then a free one.
  auto& store = reports(ids({"KV-20260314-AAAAAA", "KV-20260314-AAAAAA", "KV-20260314-BBBBBB"}));
  Report bad = sample("", 1);
  // This entry is what sets the report apart from the good ones: it calls port 8443 reached
  // although 8080 was observed.
  records::Result t;
  t.Port = 8443;
  t.ObservedPort = 8080;
  t.Reach = "ok";
  bad.Tests = std::vector<records::Result>{t};
  auto refused = store.Put(bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(base::Is(refused.error(), report::ErrStorage())) << "the report's fault, not the store's";
  EXPECT_TRUE(store.List(false, 0).value().empty());

  auto first = store.Put(sample("", 2));
  auto second = store.Put(sample("", 3));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Short(), "AAAAAA");
  EXPECT_EQ(second->Short(), "BBBBBB");
  EXPECT_EQ(store.Get("AAAAAA")->CreatedAt, sample("", 2).CreatedAt) << "the first report is not overwritten";
}

TEST_P(ReportCases, ConcurrentPostsAreEachAnsweredOnceDurable) {
  constexpr int kPosts = 64;
  std::vector<std::future<std::expected<Report, base::Error>>> answers;
  for (int i = 0; i < kPosts; ++i) {
    // The callback shares ownership of the promise because the answer may come after this turn of
    // the loop has ended. A second set_value on one promise throws, so a post answered twice would
    // not go unnoticed.
    auto done = std::make_shared<std::promise<std::expected<Report, base::Error>>>();
    answers.push_back(done->get_future());
    reports().PutAsync(sample("", i), [done](std::expected<Report, base::Error> r) { done->set_value(r); });
  }
  std::set<std::string> shorts;
  for (auto& a : answers) {
    auto r = a.get();
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    shorts.insert(r->Short());
    // Answered means stored: the other center reads it at once.
    EXPECT_TRUE(peerReports().Get(r->Short()).has_value());
  }
  // The set drops duplicates, so 64 entries mean that no two posts were given the same short ID.
  EXPECT_EQ(shorts.size(), size_t{kPosts});
  EXPECT_EQ(peerReports().List(false, 0).value().size(), size_t{kPosts});
}

// A post repeated with its publish key, at this center or another, is
// answered with the report stored first; the same key of another owner, or
// no key, is a report of its own.
TEST_P(ReportCases, APostRepeatedWithItsKeyIsStoredOnce) {
  auto keyed = [](const std::string& key, const std::string& owner) {
    Report r = sample("", 0, true, owner);
    r.PublishKey = key;
    return r;
  };
  const std::string key = "9f86d081884c7d659a2feaa0c55ad015";
  const auto first = reports().Put(keyed(key, ""));
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  struct Case {
    const char* name;
    bool peer;
    Report report;
    bool same;  // answered with the first report
  };
  const Case cases[] = {
      {"again", false, keyed(key, ""), true},
      {"again, at the other center", true, keyed(key, ""), true},
      {"another owner's post with the key", false, keyed(key, "u1"), false},
      {"no key", true, keyed("", ""), false},
  };
  // Counts what should be stored: still 1 after the two repeats, 2 after u1's post and 3 after the
  // one without a key.
  size_t stored = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto put = (c.peer ? peerReports() : reports()).Put(c.report);
    ASSERT_TRUE(put.has_value()) << put.error().Message();
    EXPECT_EQ(put->ID == first->ID, c.same) << put->ID;
    stored += c.same ? 0 : 1;
    EXPECT_EQ(peerReports().Count(), stored);
  }
  // The key must come back with the report, not just serve to match repeats.
  EXPECT_EQ(peerReports().Get(first->Short())->PublishKey, key);
}

INSTANTIATE_TEST_SUITE_P(Backends, ReportCases, ::testing::Values(Backend::Files, Backend::Postgres), BackendName);

}  // namespace
}  // namespace korvane::pgstore::testing
