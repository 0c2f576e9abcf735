#pragma once
// Path MTU: the largest IP packet that reaches the node's UDP port with
// fragmentation off ("do not fragment") and comes back answered, over the
// family of the address the client's resolver picks. Only the client's own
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
// is 28 bytes larger, the IPv6 one 48).
using MTUProgressFunc = std::function<void(int size)>;

// Searches the path to host:port (UDP) with padded ping probes, each
// answered within `timeout` (below 1: 900 ms). Never fails: failures land in
// Err, or Unsupported when the "do not fragment" bit cannot be set.
records::MTUResult ProbeMTU(std::stop_token ctx, const std::string& host, int port, base::Duration timeout,
                            const MTUProgressFunc& onSize = {});

// ---- the search, exposed for tests ----

inline constexpr int kMTUFirstProbe = 40;
inline constexpr int kMTULargestProbe = 1472;  // a 1500-byte IPv4 packet
inline constexpr int kMTULowerBound = 520;     // a 548-byte packet
inline constexpr int kMTUIPv4Minimum = 68;

// The sizes a search goes by, per family: the largest probe (a 1500-byte
// packet), the floor it tries before searching, the MTU reported when the
// floor fails (the family's minimum), the headers around a payload, and how
// close the bounds come before the search stops. IPv6 searches to the byte:
// its floor is near the common tunnel sizes, and a 1400 or 1480 link should
// read as such.
struct mtuSizes {
  int Largest, Floor, Minimum, Overhead, Gap;
};
inline constexpr mtuSizes kMTUSizes4{kMTULargestProbe, kMTULowerBound, kMTUIPv4Minimum,
                                     records::kIPv4UDPOverhead, 4};
inline constexpr mtuSizes kMTUSizes6{1452, 1232, 1280, records::kIPv6UDPOverhead, 1};

// What one try of a probe size gave.
enum class mtuTry { Answered, Silent, SendFailed };

// Sends one padded probe of `size` bytes and waits for its answer.
class mtuProber {
 public:
  virtual ~mtuProber() = default;
  virtual mtuTry Try(int size) = 0;
};

// The search over `prober` with the family's sizes: fills Probes, and PathMTU or Err.
void searchMTU(const measure::Canceler& cancel, mtuProber& prober, records::MTUResult& r,
               const MTUProgressFunc& onSize, const mtuSizes& sizes = kMTUSizes4);

// The MTU of the interface holding `fd`'s local address (IPv4 or IPv6); 0
// when none matches or the interfaces cannot be listed.
int localMTU(int fd);

}  // namespace korvane::path
