#pragma once
// The parameters of one test against a node, with their defaults.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "records/result.h"

namespace korvane::measure {

// What a TLS-wrapped test offers the node. The native wrap needs "korvane" in
// NextProtos; HTTPS tests set ServerName to the node's web host name. The
// peer is always verified unless InsecureSkipVerify is set explicitly.
struct TLSConfig {
  std::string ServerName;               // SNI and the name verified; empty = the dialled host
  std::vector<std::string> NextProtos;  // ALPN offers, in order of preference
  bool InsecureSkipVerify = false;
  std::string CAFile;  // trust only this PEM bundle; empty = the system store (SSL_CERT_FILE)
};

// Live progress, called from the reporter's own thread, one call at a time.
using ProgressFunc = std::function<void(const records::Progress&)>;
// Told how long the test has been queueing, once per busy answer.
using QueueFunc = std::function<void(base::Duration waited)>;

inline constexpr base::Duration kDefaultDur = std::chrono::seconds(10);
inline constexpr base::Duration kDefaultTimeout = std::chrono::seconds(5);
inline constexpr base::Duration kDefaultQueueWait = std::chrono::seconds(90);
inline constexpr int kDefaultPayloadTCP = 131072;
// Unpaced, nothing waits between writes: 1 MiB writes move far more per
// system call than 128 KiB ones. Nodes clamp the size to 1 MiB anyway.
inline constexpr int kUnpacedPayloadTCP = 1 << 20;
inline constexpr int kDefaultPayloadUDP = 1200;

struct Options {
  std::string Host;              // name or address; IPv6 without brackets
  int Port = 0;                  // port under test
  std::string Proto;             // "tcp" (default) or "udp"
  std::string Dir;               // "down" (default) or "up"
  int Streams = 0;               // parallel TCP connections; default 1
  base::Duration Dur{};          // test length; default 10 s
  uint32_t RateKbps = 0;         // sending-rate cap, 0 = unpaced
  int Payload = 0;               // bytes per write (TCP: 131072, unpaced 1 MiB) or datagram (UDP, 1200)
  base::Duration Timeout{};      // connect, handshake and answer time-out; default 5 s
  std::optional<TLSConfig> TLS;  // wrap in TLS (native) or use HTTPS (HTTP)
  bool HTTP = false;             // run over the node's web front
  bool RDP = false;              // RDP connection request before TLS (only with TLS)
  std::string Headers;           // "tool": client-style HTTP headers; else browser-style
  ProgressFunc OnProgress;       // none = no reports
  uint64_t TestID = 0;           // shared by every stream of one test group; default NewTestID()
  base::Duration QueueWait{};    // longest wait while the node is busy; default 90 s
  QueueFunc OnQueue;             // none = silent queueing

  // Fills what the caller left empty: an empty Proto or Dir, a TestID or
  // QueueWait of 0, and Streams, Dur, Timeout, Payload below 1.
  void applyDefaults();
  // "host:port", "[v6]:port" for an IPv6 host.
  std::string addr() const;
};

// A fresh test-group identifier from the cryptographic random source, lowest
// bit set so it is never 0; the wall clock in nanoseconds if that fails.
uint64_t NewTestID();

}  // namespace korvane::measure
