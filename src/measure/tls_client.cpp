#include "measure/tls_client.h"

namespace korvane::measure {

// The TLS wraps come with the HTTP/TLS/RDP tests; until then a wrapped test
// fails honestly instead of measuring the plain port.
std::expected<void, base::Error> startTLS(Conn&, const TLSConfig&, Deadline) {
  static const base::Error notBuilt("TLS is not available in this build");
  return std::unexpected(notBuilt);
}

}  // namespace korvane::measure
