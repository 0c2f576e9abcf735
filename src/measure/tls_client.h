#pragma once
// The TLS layer of wrapped native tests and of HTTPS tests: a client
// handshake over an open non-blocking connection that, once done, carries the
// connection's bytes. Waits go through the connection's canceller like every
// other socket wait of the engine.

#include <expected>
#include <string>

#include "base/error.h"
#include "measure/conn.h"
#include "measure/options.h"

namespace korvane::measure {

// Runs the client handshake with `config` by `deadline` and lays the tunnel
// over `conn`. The peer is verified against the trust store (CAFile, else the
// system's, which SSL_CERT_FILE overrides) and the server name: ServerName,
// or `dialHost` when that is empty. Offers NextProtos by ALPN; TLS 1.2 or later.
std::expected<void, base::Error> startTLS(Conn& conn, const TLSConfig& config, const std::string& dialHost,
                                          Deadline deadline);

// The name a handshake verifies and sends as SNI: ServerName, else the dialled host.
std::string tlsServerName(const TLSConfig& config, const std::string& dialHost);

}  // namespace korvane::measure
