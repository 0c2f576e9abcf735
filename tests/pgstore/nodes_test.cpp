/*
 * Checks that a node registered at one center appears at the other complete, sorted by ID and
 * stamped with the store's clock. The other center's copy may lag behind a write, so the tests
 * poll with eventually() before looking at what arrived.
 */
#include <thread>

#include "backends.h"

namespace korvane::pgstore::testing {
namespace {

using NodeCases = Stores;

// LastSeen is left unset: the tests expect now_ there, so Upsert has to stamp it.
report::Node node(const std::string& id, const std::string& host) {
  report::Node n;
  n.ID = id;
  n.Host = host;
  n.Mode = "range";
  n.WebReady = true;
  return n;
}

// Waits for the other center's copy to catch up (it is told by a notice).
template <class F>
bool eventually(F f) {
  // 500 tries 10 ms apart: about five seconds of waiting, then one last look decides.
  for (int i = 0; i < 500; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

TEST_P(NodeCases, ARegistrationReachesEveryCenterWholeAndSorted) {
  // Opened before the first registration, so the nodes must reach a running store, not be loaded
  // when it opens.
  report::Nodes& other = peerNodes();
  const uint64_t before = other.Version();
  ASSERT_TRUE(nodes().Upsert(node("kr-01", "198.51.100.7")));
  ASSERT_TRUE(nodes().Upsert(node("jp-01", "198.51.100.8")));
  ASSERT_TRUE(eventually([&] { return other.List().size() == 2; }));
  EXPECT_NE(other.Version(), before);
  const auto list = other.List();
  EXPECT_EQ(list[0].ID, "jp-01");
  EXPECT_EQ(list[1].ID, "kr-01");
  EXPECT_EQ(list[1].LastSeen, now_);
  // The limit is exclusive: online at 89 seconds, offline at exactly 90.
  EXPECT_TRUE(list[1].Online(now_.Add(std::chrono::seconds(89))));
  EXPECT_FALSE(list[1].Online(now_.Add(std::chrono::seconds(90))));

  // A later registration replaces the record whole, through either center.
  advance(std::chrono::seconds(30));
  report::Node again = node("kr-01", "198.51.100.9");
  again.WebReady = false;
  ASSERT_TRUE(other.Upsert(again));
  // An older kr-01 is already here, so the wait is for the new Host, not for just any record.
  ASSERT_TRUE(eventually([&] {
    auto n = nodes().Get("kr-01");
    return n && n->Host == "198.51.100.9";
  }));
  const auto n = nodes().Get("kr-01");
  EXPECT_FALSE(n->WebReady);
  EXPECT_EQ(n->LastSeen, now_);
  EXPECT_FALSE(nodes().Get("us-01").has_value());
}

INSTANTIATE_TEST_SUITE_P(Backends, NodeCases, ::testing::Values(Backend::Files, Backend::Postgres), BackendName);

}  // namespace
}  // namespace korvane::pgstore::testing
