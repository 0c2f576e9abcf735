#pragma once
// The entry into single timed tests: one port, one direction, with waiting in
// line while the node serves another test group.

#include <functional>
#include <stop_token>
#include <string>

#include "measure/canceler.h"
#include "measure/options.h"
#include "records/result.h"

namespace korvane::measure {

// Runs one timed test: native UDP when Proto is "udp", else the HTTP(S) test
// when HTTP is set, else native TCP (in TLS when TLS is set, behind an RDP
// request when RDP is set too). While the node answers busy it retries every
// 2 s for up to QueueWait, telling OnQueue how long it has waited. A stop on
// `ctx` ends dialling, transfers and the queueing. Never fails: failures are
// in Reach and Err of the result.
records::Result Throughput(std::stop_token ctx, Options opts);

// ---- internal, exposed for tests ----

using TestRun = std::function<records::Result(const Canceler&, const Options&)>;

// The queue's time: the current instant and a sleep that returns false when
// cancelled. Throughput uses the steady clock.
struct QueueClock {
  std::function<Deadline()> now;
  std::function<bool(const Canceler&, base::Duration)> sleep;
};

// Throughput with the test and the clock given: the busy-retry loop.
records::Result throughputWith(const Canceler& cancel, Options opts, const TestRun& run,
                               const QueueClock& clock);

// The Wrap of a result: "https", "http-tool", "http", "rdp", "tls" or empty.
std::string wrapOf(const Options& opts);

}  // namespace korvane::measure
