#pragma once
// The protocol-by-port matrix: the same node's upload on TCP/443 and TCP/80,
// each as HTTPS, plain HTTP with browser headers, plain HTTP with client
// headers and the native protocol, one full test after the other.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "measure/options.h"
#include "records/result.h"

namespace korvane::measure {

// Called before a cell with no result and after it with the result; index
// counts from 1, total is the number of cells (8). Runs on the caller's thread.
using MatrixProgress =
    std::function<void(int index, int total, const std::string& label, const records::Result* result)>;

// Measures every cell in order (wrap by wrap, each on 443 then 80) against
// `host`. Without a TLS configuration the HTTPS cells are "reserved"
// placeholders. A stop ends the matrix after the current cell. Never fails.
std::vector<records::MatrixCell> ProtocolMatrix(std::stop_token ctx, const std::string& host,
                                                const std::optional<TLSConfig>& tls,
                                                const MatrixProgress& progress, const Options& base);

// ---- internal, exposed for tests ----

using MatrixRun = std::function<records::Result(std::stop_token, Options)>;

// ProtocolMatrix with the test runner given (Throughput in ProtocolMatrix).
std::vector<records::MatrixCell> protocolMatrixWith(std::stop_token ctx, const std::string& host,
                                                    const std::optional<TLSConfig>& tls,
                                                    const MatrixProgress& progress, const Options& base,
                                                    const MatrixRun& run);

// The options of one cell: the base with host, port, an unpaced TCP upload
// and the wrap's HTTP, TLS and header settings.
Options cellOptions(const Options& base, const std::string& host, std::string_view wrap, int port,
                    const std::optional<TLSConfig>& tls);

}  // namespace korvane::measure
