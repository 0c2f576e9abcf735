#pragma once
// What the node counts for its metrics listener (--metrics-addr): the tests
// it ran and turned away, their bytes, the connections by the protocol their
// first bytes showed, the iperf3 pass-through and the heartbeat. A count is
// a relaxed atomic add where the thing happens; the values the server holds
// anyway (the lease, the UDP flows, open pass-through connections) are read
// when a scrape asks.

#include <cstdint>

#include "metrics/registry.h"
#include "node/classify.h"

namespace korvane::node {

// How a test reached the node: the native protocol over TCP, inside TLS (also
// behind an RDP preamble) or over UDP, or the web front's HTTP and HTTPS.
enum class TestKind : uint8_t { TCP, TLS, UDP, HTTP, HTTPS };
// Why a test request or a connection was turned away.
enum class Refusal : uint8_t {
  Busy,        // another test group holds the node
  Limits,      // the group's stream limit
  BadRequest,  // an unknown operation, no duration, no test ID
  Forbidden,   // the web front's caller is neither the center's page nor a client
  Reserved,    // a connection or datagram aimed at a reserved port
};
enum class PassRefusal : uint8_t { Limit, Dial };
enum class PassDirection : uint8_t { Up, Down };  // towards iperf3, towards the client

// The refusal an Ack status from clamp stands for.
Refusal ClampRefusal(uint8_t status);

class Server;

struct Metrics {
  explicit Metrics(metrics::Registry& r);
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // One test stream accepted: `op` is the native operation (ping, download, upload).
  void Served(TestKind kind, uint8_t op) { tests.At(kind, op - 1).Add(); }
  void Refused(Refusal why) { refusals.At(why).Add(); }
  metrics::Counter& Sent(TestKind kind) { return sent.At(kind); }
  metrics::Counter& Received(TestKind kind) { return received.At(kind); }

  metrics::CounterFamily& tests;        // kind, direction
  metrics::CounterFamily& sent;         // kind
  metrics::CounterFamily& received;     // kind
  metrics::CounterFamily& refusals;     // reason
  metrics::CounterFamily& connections;  // ConnClass
  metrics::Counter& passConns;
  metrics::CounterFamily& passRefusals;  // PassRefusal
  metrics::CounterFamily& passBytes;     // PassDirection
  metrics::Gauge& beatSuccess;           // unix time of the last accepted registration
};

// Null without metrics.
inline metrics::Counter* SentCounter(Metrics* m, TestKind kind) { return m ? &m->Sent(kind) : nullptr; }
inline metrics::Counter* ReceivedCounter(Metrics* m, TestKind kind) {
  return m ? &m->Received(kind) : nullptr;
}

// The readings of a running server: the lease's busy flag and waiting count,
// the UDP flow table and the open pass-through connections.
void AddServerReadings(metrics::Registry& r, const Server& srv);

}  // namespace korvane::node
