#include "center/node_list.h"

#include "base/json.h"

namespace korvane::center {

std::shared_ptr<const NodeList::Rows> NodeList::current() {
  std::lock_guard lock(mu_);
  // The version is read before the list: a change in between only makes the
  // next answer rebuild again, never keeps a stale copy.
  const uint64_t version = nodes_.Version();
  if (rows_ && version_ == version) return rows_;
  auto rows = std::make_shared<Rows>();
  for (report::Node& n : nodes_.List()) {
    std::string head = base::DumpJsonHTML(report::ToJson(n));
    head.pop_back();
    rows->push_back(Row{std::move(head), std::move(n)});
  }
  rows_ = std::move(rows);
  version_ = version;
  return rows_;
}

std::string NodeList::Body(const base::Time& now) {
  const std::shared_ptr<const Rows> rows = current();
  size_t size = 3;
  for (const Row& r : *rows) size += r.head.size() + 18;
  std::string body;
  body.reserve(size);
  body += '[';
  for (const Row& r : *rows) {
    if (body.size() > 1) body += ',';
    body += r.head;
    body += r.node.Online(now) ? ",\"online\":true}" : ",\"online\":false}";
  }
  body += "]\n";
  return body;
}

}  // namespace korvane::center
