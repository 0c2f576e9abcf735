#pragma once
// The client's side of the center: the node list (GET /api/nodes), finding a
// node by ID, the `nodes` command, and publishing a report (POST /api/reports).

#include <expected>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "cmd/korvane/common.h"
#include "cmd/korvane/finish.h"
#include "cmd/korvane/target.h"
#include "report/node.h"
#include "report/report.h"

namespace korvane::cli {

// The center URL without trailing "/".
std::string stripCenter(std::string_view center);

std::expected<std::vector<report::Node>, base::Error> fetchNodes(std::stop_token ctx,
                                                                 const std::string& center);

// The first node whose ID equals `id` ignoring case; refuses one without an
// address or whose last heartbeat is 90 s old or older.
std::expected<report::Node, base::Error> findNode(const std::vector<report::Node>& nodes,
                                                  const std::string& id, const base::Time& now);
// The nodes a matrix covers, in the center's order: every online node whose ID
// is in the comma-separated `wanted` (Unicode case folded), or every online node when
// `wanted` names none. Unknown or offline IDs drop out silently.
std::vector<report::Node> chooseNodes(const std::vector<report::Node>& nodes, std::string_view wanted,
                                      const base::Time& now);

// The target of a found node; a malformed reserved list leaves the set empty.
target nodeTarget(const report::Node& n);
// resolveNode's path through the center: fetch, find, convert.
std::expected<target, base::Error> resolveThroughCenter(std::stop_token ctx, const common& c);

// The `nodes` table: a heading and one row per node.
std::string nodesTable(const std::vector<report::Node>& nodes, const base::Time& now);
// What `nodes` prints: one line of compact JSON with --json, a notice for an
// empty list, else the table.
std::string nodesOutput(const std::vector<report::Node>& nodes, bool json, const base::Time& now);
int cmdNodes(std::stop_token ctx, std::span<const std::string> words);

// Posts the report (Public set to true); `bearer` is the stored login token, if any.
std::expected<Published, base::Error> publishReport(std::stop_token ctx, const std::string& center,
                                                    report::Report& r,
                                                    const std::optional<std::string>& bearer);

}  // namespace korvane::cli
