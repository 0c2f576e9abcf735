#pragma once
// The native UDP test: the Hello/Ack handshake over datagrams, then a paced,
// numbered download the client checks for loss, reordering and jitter, or an
// upload the node sums up.

#include <cstdint>
#include <expected>

#include "base/error.h"
#include "measure/buckets.h"
#include "measure/canceler.h"
#include "measure/conn.h"
#include "measure/options.h"
#include "measure/stream.h"
#include "records/result.h"

namespace korvane::measure {

// Sends the 40-byte Hello up to 3 times, waiting opts.Timeout for an Ack after
// each. No Ack at all fails with timeoutError(); status 2 with ErrBusy().
std::expected<Stream, base::Error> udpHandshake(const Canceler& cancel, uint8_t op, uint32_t durMs,
                                                const Options& opts);

// The native UDP test in opts.Dir; failures land in the result.
records::Result throughputUDP(const Canceler& cancel, const Options& opts);

// The two halves of an admitted test, filling Bytes, Mbps, Samples and the
// loss figures of `r`.
void udpDownload(Conn& conn, Buckets& buckets, Deadline start, const Options& opts, records::Result& r);
void udpUpload(Conn& conn, Buckets& buckets, Deadline start, const Options& opts, records::Result& r);

}  // namespace korvane::measure
