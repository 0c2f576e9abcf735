/*
 * Decides from plain values and keeps no state: allowed() builds on originOK(), and the parameter
 * readers turn missing or unusable text into a cap or into nothing.
 */
#include "node/web_rules.h"

#include "base/number.h"

namespace korvane::node {
namespace {

constexpr uint32_t kWebDurCapMs = 15000;

}  // namespace

bool originOK(std::string_view origin, std::string_view webOrigin) {
  return !webOrigin.empty() && origin == webOrigin;
}

bool allowed(const WebCaller& c, std::string_view webOrigin) {
  if (originOK(c.Origin, webOrigin)) return true;
  if (c.Client.empty()) return false;
  if (c.Origin.empty()) return true;
  const std::string host(c.Host);
  return c.Origin == "http://" + host || c.Origin == "https://" + host;
}

uint32_t webDur(uint32_t maxDurMs, std::string_view ms) {
  // A MaxDurMs of 0 or 20000 gives 15000; with 10000, an ms of 12000 gives 10000, not an error.
  const uint32_t cap = maxDurMs >= 1 && maxDurMs < kWebDurCapMs ? maxDurMs : kWebDurCapMs;
  const auto asked = base::ParseInt(ms, 10, 64);
  if (!asked || *asked <= 0 || *asked > cap) return cap;
  return static_cast<uint32_t>(*asked);
}

uint32_t webRate(uint32_t maxRateKbps, std::string_view kbps) {
  const auto asked = base::ParseUint(kbps, 10, 32);
  if (!asked || *asked == 0) return maxRateKbps;
  // A cap of 0 sets no limit, so an asked 5000 is taken as it is.
  if (maxRateKbps == 0 || *asked < maxRateKbps) return static_cast<uint32_t>(*asked);
  return maxRateKbps;
}

std::optional<uint64_t> webTestID(std::string_view t) {
  const auto id = base::ParseUint(t, 16, 64);
  if (!id || *id == 0) return std::nullopt;
  return *id;
}

std::string webJSON(const nlohmann::json& value) { return base::DumpJsonHTML(base::Json(value)) + "\n"; }

}  // namespace korvane::node
