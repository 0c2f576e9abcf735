/*
 * Builds the center's stores for reports, nodes, accounts and rate limits, either on files under
 * the data directory or on one PostgreSQL database. OpenStores chooses by whether a connection
 * string is present, and callers use the same Stores struct either way. On the database path the
 * schema is migrated before the pool and the stores on it are created. A failure to open is fatal,
 * so the caller gets no half-filled result.
 */
#include "stores.h"

#include <cstdio>
#include <filesystem>

#include "account/store.h"
#include "base/log.h"
#include "mailer/rate_limiter.h"
#include "pgstore/account_store.h"
#include "pgstore/import.h"
#include "pgstore/limit_store.h"
#include "pgstore/node_table.h"
#include "pgstore/report_store.h"
#include "pgstore/schema.h"
#include "report/registry.h"
#include "report/store.h"

namespace korvane::center {
namespace {

// Threads besides the database pool's that use the database: the disk
// pool's two (the sweeps) and the start-up's counts.
constexpr size_t kOtherUsers = 3;

// Leaves s.pool null, which main takes as the sign that no database threads are needed.
Stores openFiles(const Options& o) {
  const std::filesystem::path data = o.data;
  Stores s;
  auto store = report::NewStore(data / "reports");
  if (!store) base::Fatalf("报告目录: %s", store.error().Message().c_str());
  s.reports = std::move(*store);
  auto nodes = report::NewNodeRegistry(data / "nodes.json");
  if (!nodes) base::Fatalf("节点表: %s", nodes.error().Message().c_str());
  s.nodes = std::move(*nodes);
  auto acct = account::Open(data / "accounts");
  if (!acct) base::Fatalf("账户目录: %s", acct.error().Message().c_str());
  s.accounts = std::move(*acct);
  // Two separate limiters, so main sees different pointers and sweeps each one; the database path
  // shares a single one, swept once.
  s.mailRL = std::make_shared<mailer::RateLimiter>();
  s.reqRL = std::make_shared<mailer::RateLimiter>();
  s.where = o.data;
  return s;
}

// Connects, brings the schema up to date and returns the connection's
// description; unreachable or too new a schema is fatal.
std::string prepareDatabase(const std::string& conninfo) {
  // Works on a connection of its own, before the pool exists.
  auto c = pgstore::Conn::Open(conninfo);
  if (!c) base::Fatalf("数据库连不上: %s", c.error().Message().c_str());
  auto found = pgstore::Migrate(**c);
  if (!found) base::Fatalf("数据库: %s", found.error().Message().c_str());
  // Migrate reports the version it found, so an already current schema logs nothing.
  if (*found < pgstore::SchemaVersion())
    base::Logf("数据库结构已从第 %d 版升到第 %d 版", *found, pgstore::SchemaVersion());
  return (*c)->Describe();
}

Stores openDatabase(const Options& o, size_t threads) {
  Stores s;
  s.where = "PostgreSQL " + prepareDatabase(o.db);
  // With 8 loops the pool is given 8 + 3 = 11. The stores below keep using this pool, and moving
  // Stores does not relocate it, because it lives on the heap.
  s.pool = std::make_unique<pgstore::Pool>(o.db, threads + kOtherUsers);
  s.reports = std::make_unique<pgstore::ReportStore>(*s.pool);
  auto nodes = pgstore::NodeTable::Open(*s.pool);
  if (!nodes) base::Fatalf("节点表: %s", nodes.error().Message().c_str());
  s.nodes = std::move(*nodes);
  s.accounts = std::make_unique<pgstore::AccountStore>(*s.pool);
  // One table serves both: their keys never share a prefix.
  s.mailRL = s.reqRL = std::make_shared<pgstore::LimitStore>(*s.pool);
  return s;
}

}  // namespace

// Defaulted here, where the store headers are included: destroying an owned object through
// unique_ptr needs its complete type.
Stores::Stores() = default;
Stores::~Stores() = default;
Stores::Stores(Stores&&) noexcept = default;

// The thread count matters only for the database's pool size.
Stores OpenStores(const Options& o, size_t threads) {
  return o.db.empty() ? openFiles(o) : openDatabase(o, threads);
}

// Migrates first, so the import also works on a fresh database. Failures end in Fatalf, leaving 0
// as the sole return value.
int RunImport(const ImportOptions& o) {
  auto c = pgstore::Conn::Open(o.db);
  if (!c) base::Fatalf("数据库连不上: %s", c.error().Message().c_str());
  if (auto m = pgstore::Migrate(**c); !m) base::Fatalf("数据库: %s", m.error().Message().c_str());
  auto n = pgstore::Import(**c, o.data);
  if (!n) base::Fatalf("导入失败（什么也没有写入）: %s", n.error().Message().c_str());
  std::printf("导入完成：%s\n", pgstore::DescribeImport(*n).c_str());
  return 0;
}

}  // namespace korvane::center
