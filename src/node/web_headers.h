#pragma once
// The headers every web front answer carries, set before routing.

#include <cstdint>
#include <string_view>

#include <boost/beast/http/message.hpp>

namespace korvane::node {

struct WebIdentity {
  std::string_view WebOrigin;
  std::string_view NodeID;
  uint16_t Port = 0;  // 0: the connection carries no port
};

inline constexpr std::string_view kHeaderClient = "X-Korvane-Client";
inline constexpr std::string_view kHeaderNode = "X-Korvane-Node";
inline constexpr std::string_view kHeaderPort = "X-Korvane-Port";

// Sets Vary, the CORS headers for the configured origin and, except on a
// preflight, Cache-Control and the node headers. True for a preflight
// (OPTIONS), which is then answered 204 with nothing else.
bool applyCommonHeaders(const boost::beast::http::request_header<>& req,
                        boost::beast::http::response_header<>& res, const WebIdentity& id);

}  // namespace korvane::node
