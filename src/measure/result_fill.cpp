#include "measure/result_fill.h"

#include "base/net_address.h"
#include "measure/classify.h"

namespace korvane::measure {

records::Result startResult(const Options& opts, std::string proto, int streams) {
  records::Result r;
  r.Port = opts.Port;
  r.Proto = std::move(proto);
  r.Family = base::AddressFamily(opts.Host);
  r.Dir = opts.Dir;
  r.Streams = streams;
  r.DurMs = wholeMs(opts.Dur);
  return r;
}

void failResult(records::Result& r, const base::Error& err) {
  r.Reach = classify(err);
  r.Err = err.Message();
  r.busy = base::Is(err, ErrBusy());
}

double mbps(int64_t bytes, base::Duration elapsed) {
  // Fractions of a second count here: 12,500,000 bytes in 0.5 s give 200 Mbps.
  const double seconds = std::chrono::duration<double>(elapsed).count();
  return seconds > 0 ? static_cast<double>(bytes) * 8 / seconds / 1e6 : 0;
}

int wholeMs(base::Duration d) {
  // The cast drops the fraction, so 1.9 ms becomes 1.
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace korvane::measure
