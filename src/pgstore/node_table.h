#pragma once
// The node registry in PostgreSQL. A heartbeat may reach any center: it is
// written to the table and announced (NOTIFY), and every center keeps a copy
// of the table in memory that its listener brings up to date when told, so
// /api/nodes and the pages never wait on the database. The copy is also
// reloaded whole every few seconds and after the listener reconnects, which
// bounds how stale it can be if a notice is ever missed.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "pgstore/pool.h"
#include "report/nodes.h"

namespace korvane::pgstore {

inline constexpr auto kNodesReload = std::chrono::seconds(10);
inline constexpr std::string_view kNodesChannel = "korvane_nodes";

class NodeTable : public report::Nodes {
 public:
  using Clock = std::function<base::Time()>;

  // Loads the table; fails when the database cannot be read.
  static std::expected<std::unique_ptr<NodeTable>, base::Error> Open(Pool& pool, Clock now = base::Time::Now);
  ~NodeTable() override;

  // Not recorded at all when the database fails: the error Is ErrStorage.
  std::expected<void, base::Error> Upsert(report::Node node) override;
  std::optional<report::Node> Get(std::string_view id) const override;
  std::vector<report::Node> List() const override;
  uint64_t Version() const override { return version_.load(std::memory_order_acquire); }

 private:
  NodeTable(Pool& pool, Clock now) : pool_(pool), now_(std::move(now)) {}
  std::expected<void, base::Error> reload(Conn& c);
  std::expected<void, base::Error> refresh(Conn& c, const std::string& id);
  void put(report::Node n);
  void listen();

  Pool& pool_;
  Clock now_;
  mutable std::shared_mutex mu_;
  std::map<std::string, report::Node, std::less<>> nodes_;
  std::atomic<uint64_t> version_{0};
  std::atomic<bool> stopping_{false};
  std::thread listener_;
};

}  // namespace korvane::pgstore
