#pragma once
// The test over the node's web front: HTTP/1.1 requests with browser-like or
// client-like headers, in clear text or over TLS, on the port under test.

#include <span>

#include "measure/buckets.h"
#include "measure/canceler.h"
#include "measure/options.h"
#include "measure/wrap_web_client.h"
#include "records/result.h"

namespace korvane::measure {

// HTTP tests run at most this long, whatever Dur asks.
inline constexpr base::Duration kMaxHTTPDur = std::chrono::seconds(15);

// One download (GET /kv/down) or upload (POST /kv/up) test on opts.Streams
// connections; failures and busy answers land in the result.
records::Result throughputHTTP(const Canceler& cancel, const Options& opts);

// Download stream: counts body bytes into the bucket of their arrival until
// the body ends, a read fails, or more than dur + 2 s after `start`.
void readBody(WebResponse& body, Buckets& buckets, Deadline start, base::Duration dur);

// "/kv/down?ms=<ms>&t=<key>[&kbps=<rate>]" and "/kv/up?t=<key>".
std::string downTarget(const Options& opts);
std::string upTarget(const Options& opts);

}  // namespace korvane::measure
