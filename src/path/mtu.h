#pragma once
// Path MTU: the largest IPv4 packet that reaches the node's UDP port with the
// "do not fragment" bit set and comes back answered. Only the client's own
// socket is used, so the search goes by which sizes get an answer.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "base/time.h"
#include "measure/canceler.h"
#include "records/mtu_result.h"

namespace korvane::path {

// Told the UDP payload size of each probe before it is sent (the IPv4 packet
// is 28 bytes larger).
using MTUProgressFunc = std::function<void(int size)>;

// Searches the path to host:port (UDP, IPv4) with padded ping probes, each
// answered within `timeout` (below 1: 900 ms). Never fails: failures land in
// Err, or Unsupported when the "do not fragment" bit cannot be set.
records::MTUResult ProbeMTU(std::stop_token ctx, const std::string& host, int port, base::Duration timeout,
                            const MTUProgressFunc& onSize = {});

// ---- the search, exposed for tests ----

inline constexpr int kMTUFirstProbe = 40;
inline constexpr int kMTULargestProbe = 1472;  // a 1500-byte packet
inline constexpr int kMTULowerBound = 520;     // a 548-byte packet
inline constexpr int kMTUIPv4Minimum = 68;

// What one try of a probe size gave.
enum class mtuTry { Answered, Silent, SendFailed };

// Sends one padded probe of `size` bytes and waits for its answer.
class mtuProber {
 public:
  virtual ~mtuProber() = default;
  virtual mtuTry Try(int size) = 0;
};

// The search over `prober`: fills Probes, and PathMTU or Err.
void searchMTU(const measure::Canceler& cancel, mtuProber& prober, records::MTUResult& r,
               const MTUProgressFunc& onSize);

// The MTU of the interface holding `fd`'s local IPv4 address; 0 when none
// matches or the interfaces cannot be listed.
int localMTU(int fd);

}  // namespace korvane::path
