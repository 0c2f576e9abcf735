#pragma once
// Outcome of a path-MTU probe.

#include <expected>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace korvane::records {

// The IPv4 and UDP headers: a probe of N payload bytes is an N + 28 byte packet.
inline constexpr int kIPv4UDPOverhead = 28;

struct MTUResult {
  int PathMTU = 0;  // largest IPv4 packet that passed; 0 = none measured
  int LocalMTU = 0;
  int Probes = 0;
  bool Unsupported = false;
  std::string Err;
  friend bool operator==(const MTUResult&, const MTUResult&) = default;
};

base::Json ToJson(const MTUResult& m);
std::expected<void, base::Error> Decode(const base::Json& j, MTUResult& out);

}  // namespace korvane::records
