/*
 * Holds the SQL of each schema step and applies the ones a database still lacks. Migrate does this
 * in one transaction: it takes the lock, reads the recorded version, runs the later steps in
 * order, records the new version and commits. PostgreSQL rolls back table changes like any other
 * write, so a step that fails leaves both the tables and the recorded version as they were.
 */
#include "pgstore/schema.h"

#include <array>
#include <string>

#include "base/format.h"

namespace korvane::pgstore {
namespace {

// Step N takes the schema from version N-1 to N. A step is never changed
// once released; a change is a new step.
constexpr std::array kSteps = {
    R"SQL(
CREATE TABLE reports (
  short text PRIMARY KEY,
  id text NOT NULL,
  created_ns bigint NOT NULL,
  created_at text NOT NULL,
  title text NOT NULL,
  node text NOT NULL,
  verdict text NOT NULL,
  kind text NOT NULL,
  public boolean NOT NULL,
  owner text NOT NULL,
  secret text NOT NULL,
  doc text NOT NULL
);
CREATE INDEX reports_public_newest ON reports (created_ns DESC) WHERE public;
CREATE INDEX reports_owner_newest ON reports (owner, created_ns DESC) WHERE owner <> '';
CREATE TABLE users (
  id text PRIMARY KEY,
  email text NOT NULL UNIQUE,
  created_at text NOT NULL,
  created_ns bigint NOT NULL,
  last_login text NOT NULL
);
CREATE TABLE sessions (
  hash text PRIMARY KEY,
  user_id text NOT NULL REFERENCES users (id),
  kind text NOT NULL,
  label text NOT NULL,
  created text NOT NULL,
  created_ns bigint NOT NULL,
  expires text NOT NULL,
  expires_ns bigint NOT NULL
);
CREATE INDEX sessions_expiry ON sessions (expires_ns);
CREATE TABLE login_codes (
  email text PRIMARY KEY,
  digest text NOT NULL,
  expires_ns bigint NOT NULL,
  attempts integer NOT NULL
);
CREATE TABLE handoffs (
  hash text PRIMARY KEY,
  user_id text NOT NULL,
  expires_ns bigint NOT NULL
);
CREATE TABLE rate_hits (
  key text PRIMARY KEY,
  hits bigint[] NOT NULL,
  last_ns bigint NOT NULL
);
CREATE INDEX rate_hits_last ON rate_hits (last_ns);
CREATE TABLE nodes (
  id text PRIMARY KEY,
  doc text NOT NULL,
  last_seen_ns bigint NOT NULL
);
)SQL",
    // A post repeated with its publisher's key is the report stored first.
    R"SQL(
ALTER TABLE reports ADD COLUMN publish_key text NOT NULL DEFAULT '';
CREATE UNIQUE INDEX reports_publish_key ON reports (owner, publish_key) WHERE publish_key <> '';
)SQL",
};

// Any fixed number: every center takes the same lock.
constexpr int64_t kMigrateLock = 0x6b6f7276616e65;

}  // namespace

// The version is the number of steps, so appending to kSteps is all it takes to raise it.
int SchemaVersion() { return static_cast<int>(kSteps.size()); }

// `c` must have no transaction open, since this issues its own BEGIN and COMMIT.
std::expected<int, base::Error> Migrate(Conn& c) {
  // The result of ROLLBACK is dropped so that the caller gets the error that stopped the
  // migration.
  auto rollback = [&c](const base::Error& e) -> std::unexpected<base::Error> {
    (void)c.Exec("ROLLBACK");
    return std::unexpected(e);
  };
  if (auto b = c.Exec("BEGIN"); !b) return std::unexpected(b.error());
  // Must come before the version is read: two centers that both read 0 would both try to create
  // the tables. The lock belongs to the transaction, so COMMIT or ROLLBACK releases it.
  if (auto l = c.Exec("SELECT pg_advisory_xact_lock($1)", Params().Int(kMigrateLock)); !l)
    return rollback(l.error());
  if (auto t = c.Exec("CREATE TABLE IF NOT EXISTS korvane_schema (version integer NOT NULL)"); !t)
    return rollback(t.error());
  // max() over an empty table is NULL; coalesce turns that into 0, so a new database starts at the
  // first step.
  auto v = c.Exec("SELECT coalesce(max(version), 0) FROM korvane_schema");
  if (!v) return rollback(v.error());
  const int found = static_cast<int>(v->Int(0, 0));
  if (found > SchemaVersion())
    return rollback(base::Error(base::Sprintf(
        "数据库结构是第 %d 版，本程序只认识到第 %d 版：请先升级 korvanectl", found, SchemaVersion())));
  // The version found is also the index of the next step: at 1 only kSteps[1] runs, at 2 none
  // does.
  for (int step = found; step < SchemaVersion(); ++step) {
    if (auto r = c.Script(kSteps[static_cast<size_t>(step)]); !r) return rollback(r.error());
  }
  // Delete and insert leave a single row, whatever was there. An up-to-date database skips both.
  if (found < SchemaVersion()) {
    if (auto d = c.Exec("DELETE FROM korvane_schema"); !d) return rollback(d.error());
    if (auto i = c.Exec("INSERT INTO korvane_schema (version) VALUES ($1)", Params().Int(SchemaVersion())); !i)
      return rollback(i.error());
  }
  if (auto e = c.Exec("COMMIT"); !e) return std::unexpected(e.error());
  return found;
}

}  // namespace korvane::pgstore
