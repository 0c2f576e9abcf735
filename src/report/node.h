#pragma once
// The node record: what a node registers as its heartbeat and the center lists.

#include <chrono>
#include <expected>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace korvane::report {

// A node whose last registration is this old or older is offline.
inline constexpr std::chrono::seconds kOnlineWindow{90};
// kOnlineWindow, unless the test-only KORVANE_TEST_ONLINE_WINDOW_MS is set.
std::chrono::nanoseconds OnlineWindow();

struct Node {
  std::string ID;
  std::string Name;
  std::string Region;
  std::string Host;
  // The node's IPv6 address beside an IPv4 `Host` (empty: none known); the
  // center fills it in from a registration that arrives over IPv6.
  std::string Host6;
  std::string Mode;  // "range" or "capture"
  std::string Ports;
  std::string Version;
  std::string Reserved;
  int Control = 0;
  std::string WebHost;
  int WebPort = 0;
  bool WebReady = false;
  double MaxMbps = 0;
  bool Busy = false;
  int Waiting = 0;
  base::Time LastSeen;  // set by the center on every registration

  // Less than kOnlineWindow has passed since LastSeen.
  bool Online(const base::Time& now) const;
  bool Online() const { return Online(base::Time::Now()); }

  friend bool operator==(const Node&, const Node&) = default;
};

base::Json ToJson(const Node& n);
std::expected<void, base::Error> Decode(const base::Json& j, Node& out);

}  // namespace korvane::report
