#pragma once
// The table of registered nodes as the center's handlers see it: nodes.json
// (NodeRegistry, the default) or a database that several centers share.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "report/node.h"

namespace korvane::report {

class Nodes {
 public:
  virtual ~Nodes() = default;

  // Stores a registration with LastSeen = now, replacing the record whole;
  // returns once it is durable. An error Is ErrStorage when the registration
  // was not recorded at all (a failed save the table still holds is not).
  virtual std::expected<void, base::Error> Upsert(Node node) = 0;
  virtual std::optional<Node> Get(std::string_view id) const = 0;
  // Every record, sorted by ID in byte order.
  virtual std::vector<Node> List() const = 0;
  // Changes whenever a record does, so a copy made from List can tell it is stale.
  virtual uint64_t Version() const = 0;
};

}  // namespace korvane::report
