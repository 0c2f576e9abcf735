#include "measure/throughput_http.h"

#include "measure/result_fill.h"

namespace korvane::measure {

// The web-front tests come with the HTTP/TLS/RDP wraps; until then the result
// says so rather than measuring something else.
Result throughputHTTP(const Canceler&, const Options& opts) {
  Result r = startResult(opts, "tcp", opts.Streams);
  r.Reach = kReachError;
  r.Err = "measure: HTTP tests are not available in this build";
  return r;
}

}  // namespace korvane::measure
