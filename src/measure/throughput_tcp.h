#pragma once
// The native TCP test: the per-stream handshake (optionally behind an RDP
// request and inside TLS) and the timed download or upload on N streams.

#include <cstdint>
#include <expected>
#include <span>

#include "base/error.h"
#include "measure/buckets.h"
#include "measure/canceler.h"
#include "measure/conn.h"
#include "measure/options.h"
#include "measure/stream.h"
#include "records/result.h"

namespace korvane::measure {

// Dials opts.addr(), runs the RDP and TLS steps when asked, sends the Hello
// (op, durMs, streamIdx, rate, payload, test ID) and reads the Ack. Status 2
// fails with ErrBusy(), other non-zero statuses with "measure: node refused
// the test (status %d)".
std::expected<Stream, base::Error> tcpHandshake(const Canceler& cancel, uint8_t op, uint32_t durMs,
                                                uint32_t streamIdx, const Options& opts);

// The native TCP test on opts.Streams streams; failures land in the result.
records::Result throughputTCP(const Canceler& cancel, const Options& opts);

// How a stream's transfer ended: when its last byte moved (`start` when none
// did), and whether the node ended the stream (end of stream, not silence, a
// reset or the time being up).
struct StreamEnd {
  Deadline last{};
  bool closed = false;
};

// Download stream: counts bytes into the buckets until the node ends the
// stream, an error, or more than `dur` after `start`.
StreamEnd readInto(Conn& conn, Buckets& buckets, Deadline start, base::Duration dur);
// Upload stream: sends `payload` again and again until start + dur, paced at
// rateKbps, then half-closes so the node answers with its Summary.
StreamEnd writeFrom(Conn& conn, Buckets& buckets, Deadline start, base::Duration dur,
                    std::span<const uint8_t> payload, uint32_t rateKbps);

// Whether the transfer was cut: every stream's data stopped well before the
// node could have ended it (its Hello plus the duration); then when, counted
// from `start`, the last of them stopped. One stream cut among others that ran
// to the end is the path's doing, not a stopped node, and no cut.
std::optional<records::Result::Cut> transferCut(std::span<const Stream> streams, std::span<const StreamEnd> ends,
                                               Deadline start, base::Duration dur);
// The node's upload Summary; all zero when it does not arrive within 10 s.
proto::Summary readSummary(Conn& conn);

}  // namespace korvane::measure
