/*
 * Fills unset fields with defaults and then checks those that the caller must supply: the node's
 * ID, range mode's ports and capture mode's reserved list.
 */
#include "node/config.h"

#include "base/log.h"

namespace korvane::node {

std::expected<Config, base::Error> WithDefaults(Config cfg) {
  // The mode first, so that an empty mode gets range mode's reserved default too.
  if (cfg.Mode.empty()) cfg.Mode = kModeRange;
  // A list the caller gave is kept as it is; capture mode gets no default here and is refused
  // below when the list is empty.
  if (cfg.Mode == kModeRange && cfg.Reserved.Empty()) cfg.Reserved = PortSet{{22}};
  if (cfg.CapturePort == 0) cfg.CapturePort = kDefaultCapturePort;
  if (cfg.MaxDurMs == 0) cfg.MaxDurMs = kDefaultMaxDurMs;
  if (cfg.MaxStreams == 0) cfg.MaxStreams = kDefaultMaxStreams;
  if (cfg.Iperf3MaxConns <= 0) cfg.Iperf3MaxConns = kDefaultIperf3MaxConns;
  if (cfg.Iperf3Idle <= cfg.Iperf3Idle.zero()) cfg.Iperf3Idle = kDefaultIperf3Idle;
  if (!cfg.Logger) cfg.Logger = [](const std::string& line) { base::Log(line); };

  if (cfg.NodeID.empty()) return std::unexpected(base::Error("node: NodeID is required"));
  if (cfg.Mode == kModeRange && cfg.Ports.Empty()) {
    return std::unexpected(base::Error("node: range mode needs at least one port"));
  }
  if (cfg.Mode == kModeCapture && cfg.Reserved.Empty()) {
    return std::unexpected(
        base::Error("node: capture mode refuses to start with an empty reserved port list"));
  }
  return cfg;
}

}  // namespace korvane::node
