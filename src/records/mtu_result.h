#pragma once
// Outcome of a path-MTU probe.

#include <expected>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace korvane::records {

// The IP and UDP headers: a probe of N payload bytes is an N + 28 byte IPv4
// packet, an N + 48 byte IPv6 one.
inline constexpr int kIPv4UDPOverhead = 28;
inline constexpr int kIPv6UDPOverhead = 48;

struct MTUResult {
  int PathMTU = 0;  // largest IP packet that passed; 0 = none measured
  int LocalMTU = 0;
  int Probes = 0;
  bool Unsupported = false;
  std::string Err;
  int Family = 0;  // 4 or 6: the family probed; 0 = not known (taken as IPv4)
  friend bool operator==(const MTUResult&, const MTUResult&) = default;
};

base::Json ToJson(const MTUResult& m);
std::expected<void, base::Error> Decode(const base::Json& j, MTUResult& out);

}  // namespace korvane::records
