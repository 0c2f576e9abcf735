#pragma once
// Traceroute: ICMP or ICMPv6 echo requests with increasing TTL (hop limit)
// from a raw socket, to find where along the path the latency is added.

#include <netinet/in.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "measure/canceler.h"
#include "path/ip_target.h"
#include "records/trace_result.h"

namespace korvane::path {

// Told before each probe (records::TraceProgress).
using TraceProgressFunc = std::function<void(const records::TraceProgress&)>;

// Walks up to `maxHops` hops (below 1: 20) with `probes` probes each (below 1:
// 3), each answered within `timeout` (below 1: 1 s). Never fails: a machine
// without raw sockets gives Unsupported, other failures Err.
records::TraceResult Trace(std::stop_token ctx, const std::string& host, int maxHops, int probes,
                           base::Duration timeout, const TraceProgressFunc& onProbe = {});

// ---- parts of the trace, exposed for tests ----

// One probe's answer: who answered (empty = nobody within the time-out), the
// round trip, and whether it was the destination's echo reply.
struct TraceAnswer {
  std::string IP;
  double RTTMs = 0;
  bool Dest = false;
};

// Sends TTL-limited probes; closed when destroyed.
class tracer {
 public:
  virtual ~tracer() = default;
  // An error only when the probe could not be set up (the TTL option).
  virtual std::expected<TraceAnswer, base::Error> Probe(int ttl, base::Duration timeout) = 0;
};

// A tracer on a raw ICMP or ICMPv6 socket towards `dst` (echo requests with
// increasing IP_TTL or IPV6_UNICAST_HOPS); ErrICMPUnsupported() without the
// right to open one. Its waits give way to `cancel`.
std::expected<std::unique_ptr<tracer>, base::Error> newTracer(const measure::Canceler& cancel,
                                                              const IPTarget& dst);

// The hop loop over `t` into `r` (Host and IP set). True when it ended
// without reaching the destination (silence, hop limit or cancellation),
// false when the destination answered or a probe failed.
bool walkHops(const measure::Canceler& cancel, tracer& t, int maxHops, int probes, base::Duration timeout,
              const TraceProgressFunc& onProbe, records::TraceResult& r);

// Loss in whole percent (rounded down) and the median round trip (the upper
// middle for an even count) of one hop's answers.
void hopStats(int probes, std::vector<double> rtts, records::Hop& h);

}  // namespace korvane::path
