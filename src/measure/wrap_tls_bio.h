#pragma once
// The socket layer under the engine's TLS: OpenSSL's own socket BIO writes
// with write(2), which raises SIGPIPE when the node has reset the connection
// and kills the client. This one sends with MSG_NOSIGNAL instead.

#include <openssl/bio.h>

namespace korvane::measure {

// A non-blocking socket BIO over `fd` (not owned; closing stays the
// connection's). Null when OpenSSL cannot allocate it.
BIO* newSocketBIO(int fd);

}  // namespace korvane::measure
