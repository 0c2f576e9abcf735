#pragma once
// A traceroute: the hops towards a host and how the destination answered.

#include <expected>
#include <string>
#include <string_view>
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
  // How a port walk's last hop answered (kReply*); empty for a router's
  // time-exceeded answer and for every hop of an ICMP trace.
  std::string Reply;
  friend bool operator==(const Hop&, const Hop&) = default;
};

// The answers that end a port walk: the port's handshake or reply, a
// refusal (RST, ICMP port unreachable), another ICMP unreachable.
inline constexpr std::string_view kReplyOpen = "open";
inline constexpr std::string_view kReplyRefused = "refused";
inline constexpr std::string_view kReplyUnreachable = "unreachable";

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
  // A walk to one port has its port and protocol; an ICMP trace has neither.
  int Port = 0;
  std::string Proto;
  std::vector<Hop> Hops;
  int Sent = 0;              // probes a port walk sent
  bool Truncated = false;    // the destination never answered a probe
  bool DestAnswers = false;  // the destination answers plain ping
  bool Unsupported = false;
  std::string Err;
  // The walk that got through, beside which the blocked ports' walks are read.
  bool Reference = false;
  friend bool operator==(const TraceResult&, const TraceResult&) = default;
};

base::Json ToJson(const Hop& h);
base::Json ToJson(const TraceResult& t);
std::expected<void, base::Error> Decode(const base::Json& j, Hop& out);
std::expected<void, base::Error> Decode(const base::Json& j, TraceResult& out);

}  // namespace korvane::records
