#pragma once
// The node server's configuration, filled by korvaned's command line.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "node/deadlines.h"
#include "node/port_set.h"

namespace korvane::node {

// "range" or "capture"; any other text runs range listeners without range
// mode's defaults and checks.
using Mode = std::string;
inline constexpr std::string_view kModeRange = "range";
inline constexpr std::string_view kModeCapture = "capture";

// The web front's certificate holder; defined with the web front.
class CertBox;
// What the node counts for its metrics listener (node/metrics.h).
struct Metrics;

// Receives every log line of the server (without date; the writer adds it).
using Logger = std::function<void(const std::string&)>;

inline constexpr int kDefaultCapturePort = 9999;
inline constexpr uint32_t kDefaultMaxDurMs = 60000;
inline constexpr int kDefaultMaxStreams = 16;
// Room for one `iperf3 -P 128` test (and its control connection) with as much again to spare.
inline constexpr int kDefaultIperf3MaxConns = 256;
inline constexpr std::chrono::milliseconds kDefaultIperf3Idle = std::chrono::minutes(10);

struct Config {
  std::string NodeID;
  std::string Name;
  std::string Region;
  node::Mode Mode;
  std::string Bind;
  PortSet Ports;
  PortSet Reserved;
  int CapturePort = 0;
  uint32_t MaxDurMs = 0;
  uint32_t MaxRateKbps = 0;
  int MaxStreams = 0;
  std::string Iperf3Addr;
  // Pass-through connections open at once; more are closed after the sniff.
  int Iperf3MaxConns = 0;
  // A pass-through connection silent in both directions this long is closed.
  std::chrono::milliseconds Iperf3Idle{0};
  std::shared_ptr<CertBox> WebCert;
  std::string WebOrigin;
  node::Logger Logger;
  node::Deadlines Deadlines;
  // Null: nothing is counted (no --metrics-addr).
  node::Metrics* Metrics = nullptr;
};

// Fills the defaults New applies and checks what it checks; New's first two steps.
std::expected<Config, base::Error> WithDefaults(Config cfg);

}  // namespace korvane::node
