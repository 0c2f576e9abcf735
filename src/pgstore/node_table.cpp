/*
 * Answers reads from a map in memory and sends writes to the database first. Open fills the map
 * and then starts a listener thread, which fetches each announced node by ID and now and then
 * replaces the whole map. Request threads and the listener share the map under a reader-writer
 * lock. The version rises only when the content changes, so a reader can compare versions instead
 * of lists.
 */
#include "pgstore/node_table.h"

#include "base/json.h"
#include "base/log.h"
#include "report/reports.h"

namespace korvane::pgstore {
namespace {

}  // namespace

// The first load comes before the thread starts, so the caller never sees an unfilled table. The
// thread keeps a raw pointer to the object, which therefore stays at one address until the
// destructor has joined it.
std::expected<std::unique_ptr<NodeTable>, base::Error> NodeTable::Open(Pool& pool, Clock now) {
  std::unique_ptr<NodeTable> t(new NodeTable(pool, std::move(now)));
  if (auto r = pool.With([&](Conn& c) { return t->reload(c); }); !r) return std::unexpected(r.error());
  t->listener_ = std::thread([p = t.get()] { p->listen(); });
  return t;
}

NodeTable::~NodeTable() {
  // The listener polls this flag between waits, so the join takes until its current wait or
  // database call ends. The pool must outlive the table, as the listener reads its connection
  // string.
  stopping_ = true;
  if (listener_.joinable()) listener_.join();
}

void NodeTable::put(report::Node n) {
  std::unique_lock lock(mu_);
  auto it = nodes_.find(n.ID);
  // An equal node leaves the version alone, so a notice about a row already held does not look
  // like a change.
  if (it != nodes_.end() && it->second == n) return;
  nodes_[n.ID] = std::move(n);
  version_.fetch_add(1, std::memory_order_release);
}

// Querying and decoding happen before the lock is taken, so readers wait only for the comparison
// and the swap. A document that does not decode is left out of the new map.
std::expected<void, base::Error> NodeTable::reload(Conn& c) {
  auto rows = c.Exec("SELECT doc FROM nodes");
  if (!rows) return std::unexpected(StorageError("report", rows.error(), report::ErrStorage()));
  std::map<std::string, report::Node, std::less<>> fresh;
  for (int i = 0; i < rows->Rows(); ++i) {
    if (auto n = base::DecodeJson<report::Node>(rows->Text(i, 0))) fresh[n->ID] = std::move(*n);
  }
  std::unique_lock lock(mu_);
  if (fresh != nodes_) {
    nodes_ = std::move(fresh);
    version_.fetch_add(1, std::memory_order_release);
  }
  return {};
}

// A missing row or an undecodable document counts as success and leaves the copy untouched; a
// deleted node disappears only with a whole reload.
std::expected<void, base::Error> NodeTable::refresh(Conn& c, const std::string& id) {
  auto rows = c.Exec("SELECT doc FROM nodes WHERE id = $1", Params().Text(id));
  if (!rows) return std::unexpected(StorageError("report", rows.error(), report::ErrStorage()));
  if (rows->Rows() == 1) {
    if (auto n = base::DecodeJson<report::Node>(rows->Text(0, 0))) put(std::move(*n));
  }
  return {};
}

std::expected<void, base::Error> NodeTable::Upsert(report::Node node) {
  // The center's own clock replaces whatever time the caller put in.
  node.LastSeen = now_();
  const std::string doc = base::DumpJson(report::ToJson(node));
  // Written and announced in one transaction: the notice goes out with the commit.
  auto r = pool_.Batch(
      {{"INSERT INTO nodes (id, doc, last_seen_ns) VALUES ($1, $2, $3) "
        "ON CONFLICT (id) DO UPDATE SET doc = EXCLUDED.doc, last_seen_ns = EXCLUDED.last_seen_ns",
        std::move(Params().Text(node.ID).Text(doc).Int(node.LastSeen.UnixNanos()))},
       {"SELECT pg_notify($1, $2)", std::move(Params().Text(kNodesChannel).Text(node.ID))}});
  if (!r) return std::unexpected(StorageError("report", r.error(), report::ErrStorage()));
  // Only after the commit, so a failed write does not show in memory; this center need not wait
  // for its own notice.
  put(std::move(node));
  return {};
}

std::optional<report::Node> NodeTable::Get(std::string_view id) const {
  std::shared_lock lock(mu_);
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return std::nullopt;
  return it->second;
}

std::vector<report::Node> NodeTable::List() const {
  std::shared_lock lock(mu_);
  std::vector<report::Node> out;
  out.reserve(nodes_.size());
  // The map is sorted by key, so nodes come out in order of ID.
  for (const auto& [id, n] : nodes_) out.push_back(n);
  return out;
}

// One connection of its own, listening; on any failure it waits a moment,
// reconnects and reloads everything (notices sent meanwhile were lost).
void NodeTable::listen() {
  using Clock = std::chrono::steady_clock;
  std::unique_ptr<Conn> c;
  auto nextReload = Clock::now() + kNodesReload;
  bool complained = false;
  while (!stopping_) {
    if (!c) {
      auto opened = Conn::Open(pool_.Conninfo());
      if (opened) {
        // LISTEN must come before the reload: a change made between the two is then announced to
        // this connection instead of being missed.
        auto l = (*opened)->Exec("LISTEN " + std::string(kNodesChannel));
        if (l && reload(**opened)) {
          c = std::move(*opened);
          if (complained) base::Log("节点表：数据库已恢复");
          complained = false;
          nextReload = Clock::now() + kNodesReload;
        }
      } else if (!complained) {
        base::Logf("节点表：监听中断，稍后重连: %s", opened.error().Message().c_str());
        complained = true;
      }
      if (!c) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        continue;
      }
    }
    // The short wait also bounds how long a quiet listener takes to notice stopping_.
    auto ids = c->Notifications(std::chrono::milliseconds(200));
    bool ok = ids.has_value();
    if (ok) {
      // After one failure the remaining IDs are skipped; the connection is dropped below, and the
      // reload after reconnecting covers them.
      for (const std::string& id : *ids) ok = ok && refresh(*c, id).has_value();
    }
    if (ok && Clock::now() >= nextReload) {
      ok = reload(*c).has_value();
      nextReload = Clock::now() + kNodesReload;
    }
    if (!ok) c.reset();
  }
}

}  // namespace korvane::pgstore
