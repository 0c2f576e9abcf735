#pragma once
// The test over the node's web front: HTTP/1.1 requests with browser-like or
// client-like headers, in clear text or over TLS.

#include "measure/canceler.h"
#include "measure/options.h"
#include "measure/result.h"

namespace korvane::measure {

Result throughputHTTP(const Canceler& cancel, const Options& opts);

}  // namespace korvane::measure
