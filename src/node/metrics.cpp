#include "node/metrics.h"

#include "node/server.h"
#include "proto/frames.h"

namespace korvane::node {
namespace {

const metrics::Label kKind{"kind", {"tcp", "tls", "udp", "http", "https"}};

}  // namespace

Refusal ClampRefusal(uint8_t status) {
  return status == proto::kStatusBusy ? Refusal::Limits : Refusal::BadRequest;
}

Metrics::Metrics(metrics::Registry& r)
    : tests(
          r.Counters("korvane_node_tests_total",
                     "Tests accepted, by how they came and direction: tcp, tls and udp count each stream of "
                     "a native test, http and https each /kv/down or /kv/up request of the web front.",
                     {kKind, {"direction", {"ping", "down", "up"}}})),
      sent(r.Counters("korvane_node_sent_bytes_total", "Test data sent to clients, in bytes.", {kKind})),
      received(r.Counters("korvane_node_received_bytes_total",
                          "Test data received from clients, in bytes (UDP: whole datagrams).", {kKind})),
      refusals(r.Counters("korvane_node_refusals_total",
                          "Test requests and connections turned away, by reason.",
                          {{"reason", {"busy", "limits", "bad_request", "forbidden", "reserved"}}})),
      connections(r.Counters("korvane_node_connections_total",
                             "TCP connections by the protocol their first bytes showed.",
                             {{"class", {"unknown", "native", "tls", "http", "rdp"}}})),
      passConns(r.Counter("korvane_node_passthrough_connections_total",
                          "Connections passed through to the local iperf3 server.")),
      passRefusals(r.Counters("korvane_node_passthrough_refusals_total",
                              "Connections for the iperf3 pass-through that were closed unserved: at the "
                              "connection limit, or because the iperf3 server could not be reached.",
                              {{"reason", {"limit", "dial"}}})),
      passBytes(
          r.Counters("korvane_node_passthrough_bytes_total",
                     "Bytes the pass-through moved, counted as each connection ends (up: towards iperf3).",
                     {{"direction", {"up", "down"}}})),
      beatSuccess(r.Gauge("korvane_node_heartbeat_last_success_timestamp_seconds",
                          "Unix time of the last registration the center accepted; 0 before the first.")) {}

void AddServerReadings(metrics::Registry& r, const Server& srv) {
  r.Read(metrics::Type::Gauge, "korvane_node_lease_busy", "1 while a test group holds the node.",
         [&srv] { return srv.QueueState().Busy ? 1.0 : 0.0; });
  r.Read(metrics::Type::Gauge, "korvane_node_lease_waiting",
         "Test groups turned away in the last 10 seconds while the node was busy.",
         [&srv] { return static_cast<double>(srv.QueueState().Waiting); });
  r.Read(metrics::Type::Gauge, "korvane_node_udp_flows", "UDP test flows in the flow table.",
         [&srv] { return static_cast<double>(srv.UDPFlows()); });
  r.Read(metrics::Type::Gauge, "korvane_node_passthrough_open", "Pass-through connections open now.",
         [&srv] { return static_cast<double>(srv.PassThroughOpen()); });
}

}  // namespace korvane::node
