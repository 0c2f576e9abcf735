// What only the database back end has: its schema's versions, its batches'
// all-or-nothing commit, and its answer when the server goes away.

#include <thread>

#include "backends.h"
#include "base/format.h"

namespace korvane::pgstore::testing {
namespace {

// Gives each test an empty database with no schema, unlike Stores: a test calls Migrate itself or
// creates the tables it needs.
class Database : public ::testing::Test {
 protected:
  void SetUp() override {
    conninfo_ = testsupport::PgServer::Shared().NewDatabase();
    auto c = Conn::Open(conninfo_);
    ASSERT_TRUE(c.has_value()) << c.error().Message();
    conn_ = std::move(*c);
  }
  std::string conninfo_;
  std::unique_ptr<Conn> conn_;
};

TEST_F(Database, SchemaIsMadeOnceAndANewerOneIsRefused) {
  auto first = Migrate(*conn_);
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  // Migrate returns the version it found, not the one it left behind: 0 for an empty database,
  // SchemaVersion() on the second run.
  EXPECT_EQ(*first, 0);
  auto second = Migrate(*conn_);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, SchemaVersion()) << "found up to date, nothing made again";
  // Makes the database look as if a program one schema version ahead had upgraded it.
  ASSERT_TRUE(conn_->Exec("UPDATE korvane_schema SET version = $1", std::move(Params().Int(SchemaVersion() + 1))));
  auto newer = Migrate(*conn_);
  ASSERT_FALSE(newer.has_value());
  EXPECT_EQ(newer.error().Message(),
            base::Sprintf("数据库结构是第 %d 版，本程序只认识到第 %d 版：请先升级 korvanectl", SchemaVersion() + 1,
                          SchemaVersion()));
  EXPECT_TRUE(conn_->Ok()) << "the refusal rolled back and left the connection usable";
}

TEST_F(Database, ABatchCommitsAllOrNothingAndValuesNeverBecomeSQL) {
  ASSERT_TRUE(conn_->Exec("CREATE TABLE t (k text PRIMARY KEY)"));
  // The length is given because a plain literal would end at the zero byte: 21 characters, the
  // zero and "tail" make 26.
  const std::string hostile("x'); DROP TABLE t; --\0tail", 26);
  // The second row repeats the primary key, so the batch fails in the middle, with one good
  // statement before the error and one after it.
  auto bad = conn_->Batch({{"INSERT INTO t VALUES ($1)", std::move(Params().Text("a"))},
                           {"INSERT INTO t VALUES ($1)", std::move(Params().Text("a"))},  // duplicate
                           {"INSERT INTO t VALUES ($1)", std::move(Params().Text("b"))}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(base::Is(bad.error(), ErrDatabase()));
  EXPECT_TRUE(conn_->Ok());
  EXPECT_EQ(conn_->Exec("SELECT count(*) FROM t")->Int(0, 0), 0) << "the first insert was rolled back too";

  auto good = conn_->Batch({{"INSERT INTO t VALUES ($1)", std::move(Params().Text(hostile))},
                            {"INSERT INTO t VALUES ($1)", std::move(Params().Text("c"))}});
  ASSERT_TRUE(good.has_value()) << good.error().Message();
  ASSERT_EQ(good->size(), 2u);
  EXPECT_EQ((*good)[0].Affected(), 1);
  auto rows = conn_->Exec("SELECT k FROM t ORDER BY k");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->Rows(), 2);
  // "c" sorts first, so this is row 1. PostgreSQL text cannot hold a zero byte; it comes back as
  // U+FFFD (EF BF BD in UTF-8), while the quote and the DROP TABLE around it are kept as plain
  // text.
  EXPECT_EQ(rows->Text(1, 0), "x'); DROP TABLE t; --\xEF\xBF\xBDtail");
}

// Stopping the server: calls fail as database errors without waiting out
// their deadline, and work again once it is back.
TEST_F(Database, AStoppedServerFailsFastAndIsFoundAgain) {
  // A server of its own: the shared one serves other tests meanwhile.
  auto own = testsupport::PgServer::Start();
  testsupport::PgServer& server = *own;
  auto c = Conn::Open(server.NewDatabase());
  ASSERT_TRUE(c.has_value());
  Pool pool(server.Conninfo("postgres"), 2, std::chrono::milliseconds(500));
  // Proves the pool works first, so the failure below can only come from the stop.
  ASSERT_TRUE(pool.Exec("SELECT 1"));
  server.Stop();
  const auto t0 = std::chrono::steady_clock::now();
  auto down = pool.Exec("SELECT 1");
  ASSERT_FALSE(down.has_value());
  EXPECT_TRUE(base::Is(down.error(), ErrDatabase()));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  // A lost server must turn Ok() false, whereas the failed batch and the refused migration above
  // leave it true.
  EXPECT_FALSE((*c)->Exec("SELECT 1").has_value());
  EXPECT_FALSE((*c)->Ok());
  server.Restart();
  bool back = false;
  // Up to 100 tries with 50 ms pauses, since the first calls after the restart may still fail.
  for (int i = 0; i < 100 && !back; ++i) {
    back = pool.Exec("SELECT 1").has_value();
    if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(back) << "a broken connection is replaced";
}

}  // namespace
}  // namespace korvane::pgstore::testing
