/*
 * Fetches the center's node list and picks nodes out of it. Fetching is the only step that uses
 * the network; both selections work on a list and a clock value given by the caller, so one list
 * can serve several lookups. They differ in strictness: looking up a single node explains why it
 * can't be used, while choosing several just leaves the unusable ones out.
 */
#include "directory/nodes.h"

#include <set>

#include "base/case_fold.h"
#include "base/format.h"
#include "base/http_client.h"
#include "base/quote.h"
#include "base/text.h"
#include "report/registry.h"

namespace korvane::directory {

// Callers append paths that start with "/", so a slash left here would be doubled.
std::string stripCenter(std::string_view center) {
  while (!center.empty() && center.back() == '/') center.remove_suffix(1);
  return std::string(center);
}

std::expected<std::vector<report::Node>, base::Error> fetchNodes(std::stop_token ctx,
                                                                 const std::string& center) {
  base::HttpRequest req;
  req.url = stripCenter(center) + "/api/nodes";
  auto res = base::HttpDo(req, ctx);
  if (!res) return std::unexpected(res.error());
  // Any status but 200 is an error, and its body is not decoded.
  if (res->status != 200) return std::unexpected(base::Error("中心返回 " + res->Status()));
  return report::DecodeNodes(res->body);
}

// The first ID match settles the result: if that node has no address or is offline, the search
// ends with an error and no later entry is tried.
std::expected<report::Node, base::Error> findNode(const std::vector<report::Node>& nodes,
                                                  const std::string& id, const base::Time& now) {
  for (const report::Node& n : nodes) {
    if (!base::equalFold(n.ID, id)) continue;
    if (n.Host.empty())
      return std::unexpected(base::Error(base::Sprintf("节点 %s 没有对外地址", n.ID.c_str())));
    if (!n.Online(now))
      return std::unexpected(base::Error(
          base::Sprintf("节点 %s 已失联（最后心跳 %s）", n.ID.c_str(), n.LastSeen.RFC3339().c_str())));
    return n;
  }
  return std::unexpected(base::Error(base::Sprintf("中心里没有节点 %s", base::Quote(id).c_str())));
}

std::vector<report::Node> chooseNodes(const std::vector<report::Node>& nodes, std::string_view wanted,
                                      const base::Time& now) {
  std::set<std::string> ids;
  for (std::string_view piece : base::Split(wanted, ',')) {
    // Blank pieces are skipped and repeats merge: " A, b,,a" gives the set {a, b}.
    if (const std::string id = base::foldCase(base::TrimSpace(piece)); !id.empty()) ids.insert(id);
  }
  std::vector<report::Node> chosen;
  for (const report::Node& n : nodes) {
    // Walking the list and not the set keeps the center's order. The address is not checked here,
    // unlike in findNode.
    if (n.Online(now) && (ids.empty() || ids.contains(base::foldCase(n.ID)))) chosen.push_back(n);
  }
  return chosen;
}

}  // namespace korvane::directory
