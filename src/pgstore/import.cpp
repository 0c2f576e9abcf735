#include "pgstore/import.h"

#include "account/store.h"
#include "base/format.h"
#include "base/json.h"
#include "pgstore/report_store.h"
#include "report/registry.h"
#include "report/store.h"

namespace korvane::pgstore {
namespace {

using Step = std::expected<void, base::Error>;

Step add(Conn& c, const Statement& st, ImportCount& n) {
  ++n.found;
  auto r = c.Exec(st.sql, st.params);
  if (!r) return std::unexpected(r.error());
  n.added += static_cast<int>(r->Affected());
  return {};
}

Step importReports(Conn& c, const std::filesystem::path& dir, ImportCount& n) {
  auto store = report::NewStore(dir);
  if (!store) return std::unexpected(store.error());
  auto all = (*store)->List(false, 0);
  if (!all) return std::unexpected(all.error());
  for (const report::Meta& m : *all) {
    auto r = (*store)->Get(m.Short);
    if (!r) return std::unexpected(r.error());
    if (auto a = add(c, ReportInsert(*r), n); !a) return a;
  }
  return {};
}

Step importAccounts(Conn& c, const std::filesystem::path& dir, ImportCounts& n) {
  auto acct = account::Open(dir);
  if (!acct) return std::unexpected(acct.error());
  for (const account::User& u : (*acct)->Users()) {
    Statement st{"INSERT INTO users (id, email, created_at, created_ns, last_login) VALUES ($1, $2, $3, $4, $5) "
                 "ON CONFLICT DO NOTHING",
                 std::move(Params()
                               .Text(u.ID)
                               .Text(u.Email)
                               .Text(u.CreatedAt.RFC3339())
                               .Int(u.CreatedAt.UnixNanos())
                               .Text(u.LastLogin.RFC3339()))};
    if (auto a = add(c, st, n.users); !a) return a;
  }
  // A session follows its user; one whose address the database already knew
  // under another account stays behind.
  for (const account::Session& s : (*acct)->Sessions()) {
    Statement st{"INSERT INTO sessions (hash, user_id, kind, label, created, created_ns, expires, expires_ns) "
                 "SELECT $1, $2, $3, $4, $5, $6, $7, $8 WHERE EXISTS (SELECT 1 FROM users WHERE id = $2) "
                 "ON CONFLICT DO NOTHING",
                 std::move(Params()
                               .Text(s.Hash)
                               .Text(s.UserID)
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
  if (auto b = c.Exec("BEGIN"); !b) return std::unexpected(b.error());
  Step done = importReports(c, data / "reports", n.reports);
  if (done) done = importAccounts(c, data / "accounts", n);
  if (done) done = importNodes(c, data / "nodes.json", n.nodes);
  if (done) {
    if (auto e = c.Exec("COMMIT"); !e) return std::unexpected(e.error());
    return n;
  }
  (void)c.Exec("ROLLBACK");
  return std::unexpected(done.error());
}

std::string DescribeImport(const ImportCounts& n) {
  return base::Sprintf("报告 %d/%d 份  用户 %d/%d 个  会话 %d/%d 个  节点 %d/%d 个（新增/目录里共有）",
                       n.reports.added, n.reports.found, n.users.added, n.users.found, n.sessions.added,
                       n.sessions.found, n.nodes.added, n.nodes.found);
}

}  // namespace korvane::pgstore
