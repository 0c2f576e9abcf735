#pragma once
// The web front's pure decisions: who may run a test, how long and how fast a
// download runs, the test ID of a request, and the JSON answer texts. Nothing
// here touches a socket, so every rule is tested without one.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace korvane::node {

// What admission looks at in a request; empty views for absent headers.
struct WebCaller {
  std::string_view Origin;
  std::string_view Host;
  std::string_view Client;  // X-Korvane-Client
};

// The center's page: the configured origin, matched exactly.
bool originOK(std::string_view origin, std::string_view webOrigin);
// The center's page, or a caller naming itself whose Origin is absent or the node's own.
bool allowed(const WebCaller& c, std::string_view webOrigin);

// A web download's length in ms from the `ms` parameter: capped at MaxDurMs
// when that lies between 1 and 14999 ms, else at 15 s; bad or out-of-range
// values give the cap.
uint32_t webDur(uint32_t maxDurMs, std::string_view ms);
// A web download's rate: `kbps` when it lowers the node's cap, else the cap.
uint32_t webRate(uint32_t maxRateKbps, std::string_view kbps);
// The `t` parameter as hexadecimal; nothing when missing, invalid or 0.
std::optional<uint64_t> webTestID(std::string_view t);

// A JSON answer body: keys sorted (nlohmann::json keeps its objects sorted),
// compact, markup characters escaped, one newline.
std::string webJSON(const nlohmann::json& value);

inline constexpr std::string_view kErrNotAllowed = "只为 korvane 测速页与客户端服务";
inline constexpr std::string_view kErrNoTestID = "缺少测试编号 t";

}  // namespace korvane::node
