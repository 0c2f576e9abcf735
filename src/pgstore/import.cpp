/*
 * Reads users, sessions, reports and nodes from the file stores and inserts them over one
 * connection between BEGIN and COMMIT. Accounts go first and fill a map from each file-store user
 * ID to the ID the database uses; sessions and report owners are rewritten through that map. The
 * first error skips the remaining steps and ends in ROLLBACK, while a row that conflicts with a
 * stored one is merely counted as found but not added.
 */
#include "pgstore/import.h"

#include <map>

#include "account/store.h"
#include "account/tokens.h"
#include "base/format.h"
#include "base/json.h"
#include "pgstore/report_store.h"
#include "report/registry.h"
#include "report/store.h"

namespace korvane::pgstore {
namespace {

using Step = std::expected<void, base::Error>;

// The affected-row count is 1 for a new row and 0 for one the statement's conflict clause or
// condition left out, so found minus added is the number skipped.
Step add(Conn& c, const Statement& st, ImportCount& n) {
  ++n.found;
  auto r = c.Exec(st.sql, st.params);
  if (!r) return std::unexpected(r.error());
  n.added += static_cast<int>(r->Affected());
  return {};
}

// File-store user IDs as the database knows them.
using IDMap = std::map<std::string, std::string, std::less<>>;

// An ID without an entry stands for itself. The reference returned points into the map or at `id`,
// so both must outlive its use.
const std::string& mapped(const IDMap& ids, const std::string& id) {
  auto it = ids.find(id);
  return it == ids.end() ? id : it->second;
}

// The list supplies only short IDs; each report is then loaded whole, because ReportInsert stores
// the full document. One report that cannot be read ends the import.
Step importReports(Conn& c, const std::filesystem::path& dir, const IDMap& ids, ImportCount& n) {
  auto store = report::NewStore(dir);
  if (!store) return std::unexpected(store.error());
  auto all = (*store)->List(false, 0);
  if (!all) return std::unexpected(all.error());
  for (const report::Meta& m : *all) {
    auto r = (*store)->Get(m.Short);
    if (!r) return std::unexpected(r.error());
    // The owner changes before ReportInsert builds the columns and the document from this report.
    // A report without an owner stays without one.
    if (!r->Owner.empty()) r->Owner = mapped(ids, r->Owner);
    if (auto a = add(c, ReportInsert(*r), n); !a) return a;
  }
  return {};
}

// Adds the user under its own ID unless the database already knows the
// address: then the database's ID stands for it. An ID the database gave
// another address is drawn afresh. The ID it has in the database.
std::expected<std::string, base::Error> importUser(Conn& c, const account::User& u, ImportCounts& n) {
  // The final SELECT sees the table as it was before the INSERT, so a new user comes back once,
  // with true, and a known address once, with false. No row at all means the ID belongs to another
  // address.
  constexpr const char* kUser =
      "WITH added AS (INSERT INTO users (id, email, created_at, created_ns, last_login) "
      "VALUES ($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING RETURNING id) "
      "SELECT id, true FROM added UNION ALL SELECT id, false FROM users WHERE email = $2";
  ++n.users.found;
  std::string id = u.ID;
  // The first attempt uses the user's own ID, the next seven a freshly drawn one each; after eight
  // attempts without a row the import fails.
  for (int draws = 0; draws < 8; ++draws) {
    auto r = c.Exec(kUser, Params()
                               .Text(id)
                               .Text(u.Email)
                               .Text(u.CreatedAt.RFC3339())
                               .Int(u.CreatedAt.UnixNanos())
                               .Text(u.LastLogin.RFC3339()));
    if (!r) return std::unexpected(r.error());
    if (r->Rows() > 0) {
      const bool added = r->Bool(0, 1);
      n.users.added += added ? 1 : 0;
      // Counts only an address found under a different ID. A user already stored under the same ID
      // is neither added nor merged.
      n.merged += !added && r->Text(0, 0) != u.ID ? 1 : 0;
      return r->Text(0, 0);
    }
    auto fresh = account::NewUserID(base::SystemRandom());
    if (!fresh) return std::unexpected(fresh.error());
    id = std::move(*fresh);
  }
  return std::unexpected(base::Error("pgstore: import: no free user id for " + u.ID));
}

Step importAccounts(Conn& c, const account::Store& acct, IDMap& ids, ImportCounts& n) {
  for (const account::User& u : acct.Users()) {
    auto id = importUser(c, u, n);
    if (!id) return std::unexpected(id.error());
    ids[u.ID] = std::move(*id);
  }
  // A session follows its user to the ID the database knows it by.
  for (const account::Session& s : acct.Sessions()) {
    // The EXISTS test leaves out a session whose user is not in the database. The Params setters
    // return an lvalue reference, so std::move is what keeps the finished values from being
    // copied.
    Statement st{"INSERT INTO sessions (hash, user_id, kind, label, created, created_ns, expires, expires_ns) "
                 "SELECT $1, $2, $3, $4, $5, $6, $7, $8 WHERE EXISTS (SELECT 1 FROM users WHERE id = $2) "
                 "ON CONFLICT DO NOTHING",
                 std::move(Params()
                               .Text(s.Hash)
                               .Text(mapped(ids, s.UserID))
                               .Text(s.Kind)
                               .Text(s.Label)
                               .Text(s.Created.RFC3339())
                               .Int(s.Created.UnixNanos())
                               .Text(s.Expires.RFC3339())
                               .Int(s.Expires.UnixNanos()))};
    if (auto a = add(c, st, n.sessions); !a) return a;
  }
  return {};
}

// A node already in the table keeps its row even if the file saw it later. No notice is sent here,
// so a running NodeTable picks up the new rows at its next whole reload.
Step importNodes(Conn& c, const std::filesystem::path& file, ImportCount& n) {
  auto reg = report::NewNodeRegistry(file);
  if (!reg) return std::unexpected(reg.error());
  for (const report::Node& node : (*reg)->List()) {
    Statement st{"INSERT INTO nodes (id, doc, last_seen_ns) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING",
                 std::move(Params()
                               .Text(node.ID)
                               .Text(base::DumpJson(report::ToJson(node)))
                               .Int(node.LastSeen.UnixNanos()))};
    if (auto a = add(c, st, n); !a) return a;
  }
  return {};
}

}  // namespace

std::expected<ImportCounts, base::Error> Import(Conn& c, const std::filesystem::path& data) {
  ImportCounts n;
  // Opened before BEGIN, so a failure here leaves no transaction open on the connection.
  auto acct = account::Open(data / "accounts");
  if (!acct) return std::unexpected(acct.error());
  if (auto b = c.Exec("BEGIN"); !b) return std::unexpected(b.error());
  // Users first: the reports' owners are the IDs their users end up with.
  IDMap ids;
  Step done = importAccounts(c, **acct, ids, n);
  if (done) done = importReports(c, data / "reports", ids, n.reports);
  if (done) done = importNodes(c, data / "nodes.json", n.nodes);
  if (done) {
    if (auto e = c.Exec("COMMIT"); !e) return std::unexpected(e.error());
    return n;
  }
  (void)c.Exec("ROLLBACK");
  // The outcome of ROLLBACK is ignored, so the caller gets the error that stopped the import.
  return std::unexpected(done.error());
}

std::string DescribeImport(const ImportCounts& n) {
  std::string out = base::Sprintf("报告 %d/%d 份  用户 %d/%d 个  会话 %d/%d 个  节点 %d/%d 个（新增/目录里共有）",
                                  n.reports.added, n.reports.found, n.users.added, n.users.found, n.sessions.added,
                                  n.sessions.found, n.nodes.added, n.nodes.found);
  if (n.merged > 0)
    out += base::Sprintf("；%d 个用户的邮箱库里已有，连同会话和报告归入库里的账户", n.merged);
  return out;
}

}  // namespace korvane::pgstore
