#pragma once
// Where a blocked port's path ends: its walk (probes to the port with
// increasing TTL) read beside a walk that gets through, hop by hop.

#include <string>

#include "records/reach.h"
#include "records/trace_result.h"
#include "records/verdict.h"

namespace korvane::verdict {

enum class LocationKind {
  Path,     // the probes die between two hops of the path
  Node,     // they reach the node, which refuses them
  Device,   // a device on the way refuses to forward them (ICMP unreachable)
  Forged,   // a refusal in the node's name comes from nearer than the node
  Passes,   // the walk got through: nothing on the handshake to locate
  Unknown,  // the hops do not tell (silent routers, no reference)
};

struct Location {
  LocationKind Kind = LocationKind::Unknown;
  int LastTTL = 0;      // the blocked walk's last hop that passed it on (0: none)
  int EndTTL = 0;       // the hop of the blocked walk's final answer (0: none)
  int ContinueTTL = 0;  // the reference's first answering hop after LastTTL (0: none)
  std::string Sentence;
};

// "TCP/8443", "UDP/53"; "ICMP" for a walk without a port.
std::string WalkLabel(const records::TraceResult& walk);

// Where `blocked` (the walk to a port whose test ended in `reach`) stops,
// against `reference` (a walk that reaches the node; none when absent). Pure.
Location Locate(const records::TraceResult& blocked, const records::TraceResult* reference,
                const records::Reach& reach);

// The blocked port's verdict with its location: the sentence opens the
// detail and each walk adds an evidence line.
records::Verdict WithLocation(records::Verdict v, const Location& where, const records::TraceResult& blocked,
                              const records::TraceResult* reference);

// The verdict on a walk to one port by itself: through to the node, or
// where it stops beside `reference` (none when absent). Pure.
records::Verdict DecidePortWalk(const records::TraceResult& walk, const records::TraceResult* reference);

// "逐跳 TCP/8443：1 198.18.1.2 → 2 198.18.2.2 → 3 *（12 个探测包）".
std::string WalkLine(const records::TraceResult& walk);

}  // namespace korvane::verdict
