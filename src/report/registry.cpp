/*
 * Keeps the registered nodes in a map and writes the whole map to a JSON file after each
 * registration. NewNodeRegistry reads that file once at the start; from then on lookups are
 * answered from memory. Upsert changes the map under mu_, lets go of it, and then save takes
 * saveMu_ and copies the map through List, so readers do not wait for the disk.
 */
#include "report/registry.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "base/durable_file.h"
#include "base/json.h"
#include "base/make_dirs.h"
#include "report/reports.h"

namespace korvane::report {
namespace {

namespace fs = std::filesystem;

// nlohmann's encoder needs a named conversion, so the array goes through Decode.
struct NodeList {
  std::vector<Node> items;
};

std::expected<void, base::Error> Decode(const base::Json& j, NodeList& out) {
  if (!j.is_array()) return std::unexpected(base::Error("json: cannot decode into []Node"));
  for (const base::Json& item : j) {
    Node n;
    // One record that does not decode fails the whole array.
    if (auto r = Decode(item, n); !r) return r;
    out.items.push_back(std::move(n));
  }
  return {};
}

}  // namespace

std::expected<std::vector<Node>, base::Error> DecodeNodes(std::string_view text) {
  auto list = base::DecodeJson<NodeList>(text);
  if (!list) return std::unexpected(list.error());
  return std::move(list->items);
}

std::string EncodeNodes(const std::vector<Node>& nodes) {
  base::Json j = base::Json::array();
  for (const Node& n : nodes) j.push_back(ToJson(n));
  return base::DumpJson(j, 2);
}

NodeRegistry::NodeRegistry(fs::path path, Clock now) : path_(std::move(path)), now_(std::move(now)) {}

std::expected<std::unique_ptr<NodeRegistry>, base::Error> NewNodeRegistry(const fs::path& path,
                                                                          NodeRegistry::Clock now) {
  auto reg = std::make_unique<NodeRegistry>(path, std::move(now));
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    // Only a file known to be absent gives a new, empty table. If it exists but cannot be opened,
    // or its existence cannot be determined (ec is set), the caller gets an error.
    if (!fs::exists(path, ec) && !ec) return reg;
    return std::unexpected(base::Error("open " + path.string() + ": cannot read"));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (auto list = DecodeNodes(text.str())) {
    // Of two records with the same ID the later one wins.
    for (Node& n : *list) reg->nodes_[n.ID] = std::move(n);
  }
  return reg;
}

std::expected<void, base::Error> NodeRegistry::Upsert(Node node) {
  node.LastSeen = now_();
  {
    std::unique_lock lock(mu_);
    nodes_[node.ID] = std::move(node);
    // Raised even if the save below fails, since the table in memory has changed. A caller that
    // caches List should read Version first: a registration in between then costs one needless
    // refresh instead of going unnoticed.
    version_.fetch_add(1, std::memory_order_release);
  }
  // mu_ must be released by now: save calls List, which locks it again, and a shared_mutex is not
  // recursive.
  return save();
}

std::optional<Node> NodeRegistry::Get(std::string_view id) const {
  std::shared_lock lock(mu_);
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return std::nullopt;
  // A copy, so it stays valid after the lock is gone and the record is replaced.
  return it->second;
}

std::vector<Node> NodeRegistry::List() const {
  std::shared_lock lock(mu_);
  std::vector<Node> out;
  out.reserve(nodes_.size());
  for (const auto& [id, n] : nodes_) out.push_back(n);  // the map keeps byte order
  return out;
}

std::expected<void, base::Error> NodeRegistry::save() {
  // Copying under the save lock means the last save writes the newest table.
  std::lock_guard saving(saveMu_);
  const std::string text = EncodeNodes(List());
  // Kept in memory only is not kept: the registration is answered as failed.
  auto wrapped = [](const base::Error& e) { return std::unexpected(base::Error::Wrap(e.Message(), ErrStorage())); };
  if (auto made = base::MakeDirs(path_.parent_path(), 0755); !made) return wrapped(made.error());
  if (auto saved = base::WriteFileDurable(path_, text, 0644); !saved) return wrapped(saved.error());
  return {};
}

}  // namespace korvane::report
