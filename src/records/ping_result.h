#pragma once
// ICMP echo summary and its one-line explanation.

#include <expected>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace korvane::records {

struct PingResult {
  int Sent = 0;
  int Recv = 0;
  double LossPct = 0;  // 2 decimals, as are the times
  double MinMs = 0;
  double AvgMs = 0;
  double MaxMs = 0;
  double MdevMs = 0;
  bool Unsupported = false;  // this machine cannot send ICMP
  // Sent 0 with Err: no request went out (no address of the family, no
  // socket, every send refused), which says nothing about the path.
  std::string Err;
  int Family = 0;  // 4 or 6: ICMP or ICMPv6; 0 = not known

  std::string Explain() const;

  friend bool operator==(const PingResult&, const PingResult&) = default;
};

base::Json ToJson(const PingResult& p);
std::expected<void, base::Error> Decode(const base::Json& j, PingResult& out);

}  // namespace korvane::records
