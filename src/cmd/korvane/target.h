#pragma once
// The node a command runs against: where to dial, and what the node declared
// about itself (identity, reserved ports, control port, web front).

#include <expected>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/korvane/common.h"
#include "measure/resolve.h"
#include "report/node.h"
#include "report/report.h"

namespace korvane::cli {

struct target {
  std::string dialHost;  // what every test of the run dials: one address, once dialAddress chose it
  int family = 0;        // 4 or 6, the family of dialHost once chosen
  std::string host;      // what the node is reached by: the --to text or its listed host
  std::string host6;     // the node's listed IPv6 address beside host, if any
  bool listed = false;   // found in the center's node list (not a host given directly)
  report::NodeInfo node;
  std::set<int> reserved;  // ports the node does not serve; tests skip them
  int control = 0;         // the node's suggested baseline port, 0 = none
  std::string webHost;     // empty unless the node's web front is ready
};

// An IPv4 or IPv6 address, a dotted name, or "localhost".
bool looksLikeHost(std::string_view text);

// A host given directly: dialled as it stands, and it is its own node ID.
target hostTarget(const std::string& host);

// The target of a node found in the center's list; a malformed reserved list
// leaves the set empty.
target nodeTarget(const report::Node& n);
// resolveNode's path through the center: fetch, find, convert.
std::expected<target, base::Error> resolveThroughCenter(std::stop_token ctx, const common& c);

// The target with the one address its run dials: of `family` when given (4
// or 6), else as measure::PickAddress orders them. The report names what was
// measured, so a listed node's host becomes that address.
std::expected<target, base::Error> dialAddress(target t, int family,
                                               const measure::AddressLookup& lookup = measure::SystemLookup,
                                               const measure::RouteCheck& routable = measure::HasRoute);

// --to as a host, or as a node ID looked up in the center's node list, and
// the address the run dials (-4, -6 or the resolver's order).
std::expected<target, base::Error> resolveNode(std::stop_token ctx, const common& c);

}  // namespace korvane::cli
