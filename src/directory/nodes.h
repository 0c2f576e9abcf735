#pragma once
// The center's node list as the client sees it (GET /api/nodes): fetched, a
// node found by ID, the nodes a matrix covers.

#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "report/node.h"

namespace korvane::directory {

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

}  // namespace korvane::directory
