/*
 * Builds the stores on demand for the parameterized suites: the first call to an accessor makes
 * the store for the current back end, and later calls return the same one. Before that, SetUp has
 * made a temporary directory and, for PostgreSQL, a migrated database with one pool for each
 * center. The clocks given to the stores read now_, so advance() moves time for both centers at
 * once. Nothing here locks, so a test with threads must make its stores before starting them.
 */
#pragma once
// Each store interface built twice over: today's file and memory stores, and
// the PostgreSQL ones on a database of the test's own. Both run the same
// cases. `Peer` stores are a second center on the same state: for the files
// (one center only) the same object, for PostgreSQL a second store on the
// same database, so the cases also show that centers share what they must.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "account/store.h"
#include "mailer/rate_limiter.h"
#include "pgstore/account_store.h"
#include "pgstore/limit_store.h"
#include "pgstore/node_table.h"
#include "pgstore/report_store.h"
#include "pgstore/schema.h"
#include "report/registry.h"
#include "report/store.h"
#include "support/postgres.h"

namespace korvane::pgstore::testing {

namespace fs = std::filesystem;

enum class Backend { Files, Postgres };

// GoogleTest appends this to the test's name, so it must be unique for each back end and free of
// spaces and punctuation.
inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Files ? "Files" : "Postgres";
}

class Stores : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer that ends in them,
    // not a literal.
    std::string tmpl = (fs::temp_directory_path() / "korvane-stores-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    if (pg()) {
      conninfo_ = testsupport::PgServer::Shared().NewDatabase();
      auto c = Conn::Open(conninfo_);
      ASSERT_TRUE(c.has_value()) << c.error().Message();
      // Runs before either pool exists, so no store meets a database without its tables. A failed
      // ASSERT in SetUp makes GoogleTest skip the test body.
      auto m = Migrate(**c);
      ASSERT_TRUE(m.has_value()) << m.error().Message();
      pool_ = std::make_unique<Pool>(conninfo_, 8);
      peerPool_ = std::make_unique<Pool>(conninfo_, 8);
    }
  }
  void TearDown() override {
    // Reports and nodes are let go before their directory is removed; resetting one that was never
    // made does nothing.
    reports_.reset();
    peerReports_.reset();
    nodes_.reset();
    peerNodes_.reset();
    fs::remove_all(dir_);
  }

  bool pg() const { return GetParam() == Backend::Postgres; }

  // ids counts only in the call that makes the store; later calls ignore it, so a test that
  // scripts IDs must pass them in its first call. The peer store never gets scripted IDs.
  report::Reports& reports(report::Store::IDSource ids = nullptr) {
    if (!reports_) reports_ = makeReports(*pool(), ids);
    return *reports_;
  }
  report::Reports& peerReports() {
    if (!pg()) return reports();
    if (!peerReports_) peerReports_ = makeReports(*peerPool_, nullptr);
    return *peerReports_;
  }
  account::Accounts& accounts() {
    if (!accounts_) accounts_ = makeAccounts(pool());
    return *accounts_;
  }
  account::Accounts& peerAccounts() {
    if (!pg()) return accounts();
    if (!peerAccounts_) peerAccounts_ = makeAccounts(peerPool_.get());
    return *peerAccounts_;
  }
  mailer::Limiter& limits() {
    if (!limits_) limits_ = makeLimits(pool());
    return *limits_;
  }
  mailer::Limiter& peerLimits() {
    if (!pg()) return limits();
    if (!peerLimits_) peerLimits_ = makeLimits(peerPool_.get());
    return *peerLimits_;
  }
  report::Nodes& nodes() {
    if (!nodes_) nodes_ = makeNodes(pool());
    return *nodes_;
  }
  report::Nodes& peerNodes() {
    if (!pg()) return nodes();
    if (!peerNodes_) peerNodes_ = makeNodes(peerPool_.get());
    return *peerNodes_;
  }

  void advance(std::chrono::nanoseconds d) { now_ = now_.Add(d); }

  // A fixed start, the same second from which sample() in the report tests counts its times.
  base::Time now_ = base::Time::FromUnix(1773446400);
  std::string conninfo_;

 private:
  Pool* pool() { return pool_.get(); }

  std::unique_ptr<report::Reports> makeReports(Pool& pool, report::Store::IDSource ids) {
    // Captures this rather than the time, so a store already built sees each advance(); the store
    // must therefore not outlive the fixture.
    auto clock = [this] { return now_; };
    if (pg()) return std::make_unique<ReportStore>(pool, clock, ids);
    auto s = report::NewStore(dir_ / "reports", clock, ids);
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
  }
  std::unique_ptr<account::Accounts> makeAccounts(Pool* pool) {
    auto clock = [this] { return now_; };
    if (pg()) return std::make_unique<AccountStore>(*pool, clock);
    auto s = account::Open(dir_ / "accounts", clock);
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
  }
  // Both clocks follow now_: the memory limiter's steady one and the shared wall clock.
  std::unique_ptr<mailer::Limiter> makeLimits(Pool* pool) {
    // Each limiter wraps the same nanosecond count in its own clock's type. The lambdas below copy
    // since, because a reference to it would dangle once this function returns.
    const auto since = [this] { return std::chrono::nanoseconds(now_.UnixNanos()); };
    if (pg())
      return std::make_unique<LimitStore>(
          *pool, [since] { return std::chrono::system_clock::time_point(since()); });
    return std::make_unique<mailer::RateLimiter>(
        [since] { return std::chrono::steady_clock::time_point(since()); });
  }
  std::unique_ptr<report::Nodes> makeNodes(Pool* pool) {
    auto clock = [this] { return now_; };
    if (pg()) {
      auto t = NodeTable::Open(*pool, clock);
      EXPECT_TRUE(t.has_value()) << t.error().Message();
      return std::move(*t);
    }
    auto r = report::NewNodeRegistry(dir_ / "nodes.json", clock);
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }

  fs::path dir_;
  // Declared ahead of the stores: members are destroyed in reverse order, so the pools outlive the
  // stores built on them.
  std::unique_ptr<Pool> pool_, peerPool_;
  std::unique_ptr<report::Reports> reports_, peerReports_;
  std::unique_ptr<account::Accounts> accounts_, peerAccounts_;
  std::unique_ptr<mailer::Limiter> limits_, peerLimits_;
  std::unique_ptr<report::Nodes> nodes_, peerNodes_;
};

}  // namespace korvane::pgstore::testing
