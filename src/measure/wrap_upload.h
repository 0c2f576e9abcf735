#pragma once
// One upload stream over HTTP: fixed-size POSTs of the test payload, one
// after another until the end, each credited with the bytes the node says it
// received, spread over the 100 ms buckets the request spanned.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "measure/buckets.h"
#include "measure/canceler.h"
#include "measure/wrap_headers.h"
#include "measure/wrap_web_client.h"
#include "measure/wrap_web_tally.h"

namespace korvane::measure {

struct UploadOutcome {
  int64_t Acked = 0;         // bytes the node acknowledged
  base::Duration LastAck{};  // time of the last acknowledgement since the start
  bool Busy = false;         // turned away before anything was acknowledged
  std::optional<base::Error> Err;
};

// POSTs prefixes of `payload` to `target` until start + dur, paced at
// rateKbps, the chunk adapting to how long each request took. A request
// still running at the end is cut and not counted. Answers' port and node
// headers go to `seen`.
UploadOutcome uploadStream(const Canceler& cancel, WebClient& client, const std::string& target,
                           const HeaderFunc& headers, std::span<const uint8_t> payload, uint32_t rateKbps,
                           Deadline start, base::Duration dur, Buckets& buckets, WebTally& seen);

// The `bytes` member of an upload answer: a non-negative integer, at most
// what was sent (the node cannot have received more); none when unreadable.
std::optional<int64_t> ackedBytes(const std::string& answer, size_t sent);

}  // namespace korvane::measure
