// korvane nodes: the center's node list.

#include "base/flags.h"
#include "cmd/korvane/commands.h"
#include "cmd/korvane/common.h"
#include "console/console.h"
#include "console/node_table.h"
#include "directory/nodes.h"

namespace korvane::cli {

// Fetches the node list from the center and prints it as nodesOutput renders it, as JSON or for
// reading, relative to the current time. A failed fetch prints the error and exits with
// kExitNoNode.
int cmdNodes(std::stop_token ctx, std::span<const std::string> words) {
  base::FlagSet fs("nodes");
  common c;
  c.bind(fs);
  if (auto parsed = parseOnce(fs, c, words); !parsed) return parsed.error();
  setColor(c);
  auto nodes = directory::fetchNodes(ctx, c.center);
  if (!nodes) {
    console::errf("拉取节点失败: " + nodes.error().Message());
    return kExitNoNode;
  }
  console::out().Print(console::nodesOutput(*nodes, c.jsonOut, base::Time::Now()));
  return kExitOK;
}

}  // namespace korvane::cli
