#pragma once
// Reachability only: does the port answer the native handshake, and how fast.

#include <stop_token>
#include <string>

#include "base/time.h"
#include "records/result.h"

namespace korvane::measure {

// One ping handshake (op 1, DurMs 1) over `proto` ("tcp" or "udp") to
// host:port. The result has Dir "probe"; on success Reach "ok", the node's
// ObservedPort and NodeID, and RTTMs from the start of the dial (name lookup
// included) to the Ack. Failures are classified into Reach with Err.
records::Result Probe(std::stop_token ctx, const std::string& host, int port, const std::string& proto,
                      base::Duration timeout);

}  // namespace korvane::measure
