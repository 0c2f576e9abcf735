#pragma once
// The TLS layer of wrapped native tests: a client handshake over an open
// connection that, once done, carries the connection's bytes.

#include <expected>

#include "base/error.h"
#include "measure/conn.h"
#include "measure/options.h"

namespace korvane::measure {

// Runs the client handshake with `config` by `deadline` and lays the tunnel
// over `conn`. Fails with the handshake's own error.
std::expected<void, base::Error> startTLS(Conn& conn, const TLSConfig& config, Deadline deadline);

}  // namespace korvane::measure
