/*
 * Fills an answer's header from the request's origin and method and the node's identity, and tells
 * the caller through its result whether the request was a preflight that needs no routing.
 */
#include "node/web_headers.h"

#include <string>

#include "node/web_rules.h"

namespace korvane::node {

namespace http = boost::beast::http;

bool applyCommonHeaders(const http::request_header<>& req, http::response_header<>& res,
                        const WebIdentity& id) {
  // Set whether or not the origin matches, since the lines below depend on it and a cache must
  // keep the answers apart.
  res.set(http::field::vary, "Origin");
  const auto origin = req[http::field::origin];
  if (originOK({origin.data(), origin.size()}, id.WebOrigin)) {
    res.set(http::field::access_control_allow_origin, origin);
    res.set("Timing-Allow-Origin", origin);
    res.set(http::field::access_control_expose_headers, "X-Korvane-Port, X-Korvane-Node, Retry-After");
  }
  if (req.method() == http::verb::options) {
    res.set(http::field::access_control_allow_methods, "GET, POST");
    res.set(http::field::access_control_max_age, "600");
    return true;
  }
  res.set(http::field::cache_control, "no-store");
  res.set(kHeaderNode, id.NodeID);
  if (id.Port != 0) res.set(kHeaderPort, std::to_string(id.Port));
  return false;
}

}  // namespace korvane::node
