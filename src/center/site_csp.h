#pragma once
// The Content-Security-Policy of the site pages: script and style only from
// the center, requests to the center and to the web fronts of the nodes
// registered when the page is served.

#include <string>
#include <vector>

#include "report/node.h"

namespace korvane::center {

// "https://host:port" of every node with a web front; a host or port that
// could not be one (and could bend the policy) is left out.
std::vector<std::string> nodeWebOrigins(const std::vector<report::Node>& nodes);
std::string siteCSP(const std::vector<std::string>& connectOrigins);

}  // namespace korvane::center
