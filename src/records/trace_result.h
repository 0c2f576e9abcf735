#pragma once
// A traceroute: the hops towards a host and how the destination answered.

#include <expected>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace korvane::records {

struct Hop {
  int TTL = 0;
  std::string IP;     // empty = no answer
  double RTTMs = 0;   // 2 decimals
  int Loss = 0;       // integer percent, always written
  bool Dest = false;  // the answer came from the destination itself
  friend bool operator==(const Hop&, const Hop&) = default;
};

// A trace in progress, told before each probe: the hop and probe about to go
// out, and the last answer of the trace so far (empty IP = none yet).
struct TraceProgress {
  int TTL = 0;
  int Probe = 0;  // 1-based
  int Probes = 0;
  std::string LastIP;
  double LastRTTMs = 0;
};

struct TraceResult {
  std::string Host;
  std::string IP;
  std::vector<Hop> Hops;
  bool Truncated = false;    // the destination never answered a probe
  bool DestAnswers = false;  // the destination answers plain ping
  bool Unsupported = false;
  std::string Err;
  friend bool operator==(const TraceResult&, const TraceResult&) = default;
};

base::Json ToJson(const Hop& h);
base::Json ToJson(const TraceResult& t);
std::expected<void, base::Error> Decode(const base::Json& j, Hop& out);
std::expected<void, base::Error> Decode(const base::Json& j, TraceResult& out);

}  // namespace korvane::records
