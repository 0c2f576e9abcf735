#pragma once
// The center's table of registered nodes, kept in "nodes.json".

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "report/node.h"
#include "report/nodes.h"

namespace korvane::report {

class NodeRegistry : public Nodes {
 public:
  using Clock = std::function<base::Time()>;

  NodeRegistry(std::filesystem::path path, Clock now);
  NodeRegistry(const NodeRegistry&) = delete;
  NodeRegistry& operator=(const NodeRegistry&) = delete;

  // Stores a registration with LastSeen = now, replacing the record whole, and
  // saves the table; returns once the file is durable. A failed save keeps the
  // record in memory and is returned for the caller to log.
  std::expected<void, base::Error> Upsert(Node node) override;
  std::optional<Node> Get(std::string_view id) const override;
  std::vector<Node> List() const override;
  uint64_t Version() const override { return version_.load(std::memory_order_acquire); }

 private:
  friend std::expected<std::unique_ptr<NodeRegistry>, base::Error> NewNodeRegistry(
      const std::filesystem::path&, NodeRegistry::Clock);
  std::expected<void, base::Error> save();

  std::filesystem::path path_;
  Clock now_;
  mutable std::shared_mutex mu_;
  std::map<std::string, Node, std::less<>> nodes_;
  std::atomic<uint64_t> version_{0};
  std::mutex saveMu_;  // one save at a time: they share the temporary file
};

// Loads `path`; a missing or unparsable file gives an empty table.
std::expected<std::unique_ptr<NodeRegistry>, base::Error> NewNodeRegistry(
    const std::filesystem::path& path, NodeRegistry::Clock now = base::Time::Now);

// The JSON array of nodes.json (sorted by ID, two-space indent).
std::string EncodeNodes(const std::vector<Node>& nodes);
// A JSON array of node records, as nodes.json and GET /api/nodes hold them.
std::expected<std::vector<Node>, base::Error> DecodeNodes(std::string_view text);

}  // namespace korvane::report
