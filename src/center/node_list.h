#pragma once
// The body of GET /api/nodes. Each row is serialised once per change of the
// registry; only `online`, which the passing of time changes, is decided per
// answer, so a node that falls silent drops out with no change to the table.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/time.h"
#include "report/nodes.h"

namespace korvane::center {

class NodeList {
 public:
  explicit NodeList(const report::Nodes& nodes) : nodes_(nodes) {}

  // The JSON array of rows (each node's fields, then `online` as of `now`)
  // with its newline, byte for byte what writeJSON makes of it.
  std::string Body(const base::Time& now);

 private:
  struct Row {
    std::string head;  // the row's JSON without its closing brace
    report::Node node;
  };
  using Rows = std::vector<Row>;

  std::shared_ptr<const Rows> current();

  const report::Nodes& nodes_;
  std::mutex mu_;
  std::shared_ptr<const Rows> rows_;  // null until the first answer
  uint64_t version_ = 0;              // the registry version rows_ was made from
};

}  // namespace korvane::center
