#pragma once
// Traceroute: ICMP echo requests with increasing TTL from a raw socket, to
// find where along the path the latency is added.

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
#include "records/trace_result.h"

namespace korvane::measure {

// Told before each probe: the hop and probe about to go out, and the last
// answer of the trace so far (empty IP = none yet).
struct TraceProgress {
  int TTL = 0;
  int Probe = 0;  // 1-based
  int Probes = 0;
  std::string LastIP;
  double LastRTTMs = 0;
};
using TraceProgressFunc = std::function<void(const TraceProgress&)>;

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

// A tracer on a raw ICMP socket towards `dst`; ErrICMPUnsupported() without
// the right to open one. Its waits give way to `cancel`.
std::expected<std::unique_ptr<tracer>, base::Error> newTracer(const Canceler& cancel, in_addr dst);

struct TraceReply {
  uint8_t Type = 0;  // 0 echo reply, 11 time exceeded
  uint16_t Seq = 0;
  friend bool operator==(const TraceReply&, const TraceReply&) = default;
};
// The echo reply or time-exceeded message in a raw-socket packet (IPv4 header
// first) that answers one of our requests; nothing for any other packet.
std::optional<TraceReply> parseTraceReply(std::span<const uint8_t> packet, uint16_t identifier);

// The hop loop over `t` into `r` (Host and IP set). True when it ended
// without reaching the destination (silence, hop limit or cancellation),
// false when the destination answered or a probe failed.
bool walkHops(const Canceler& cancel, tracer& t, int maxHops, int probes, base::Duration timeout,
              const TraceProgressFunc& onProbe, records::TraceResult& r);

// Loss in whole percent (rounded down) and the median round trip (the upper
// middle for an even count) of one hop's answers.
void hopStats(int probes, std::vector<double> rtts, records::Hop& h);

}  // namespace korvane::measure
