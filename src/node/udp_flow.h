#pragma once
// The node's record of UDP tests: one flow per client address and observed
// port, created by an accepted Hello and fed by the datagrams that follow.

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "proto/frames.h"

namespace korvane::node {

using FlowClock = std::chrono::steady_clock;

// A datagram's sender as the kernel reports it, ready to send back to.
struct UDPPeer {
  sockaddr_storage Addr{};
  socklen_t Len = 0;
};

// The IP and UDP header bytes every datagram to or from `peer` carries on the
// wire: 48 over IPv6, 28 over IPv4 (an IPv4-mapped peer included).
size_t wireOverhead(const UDPPeer& peer);

// A UDP source address is a claim, not a fact: until a peer has shown that it
// receives at its address, the node sends it at most 3/2 of the bytes it
// received from it, counted on the wire.
struct sendBudget {
  uint64_t in = 0;
  uint64_t out = 0;
  bool proven = false;

  void Receive(size_t wire) { in += wire; }
  // Counts `wire` bytes as sent when they fit; false (nothing counted) when not.
  bool Spend(size_t wire) {
    if (!proven && 2 * (out + wire) > 3 * in) return false;
    out += wire;
    return true;
  }
};

// The summary datagram an upload's end earns, and how many copies of it the
// flow's budget lets go out (at most 3).
struct summaryReply {
  proto::Summary Summary;
  int Copies = 0;
};
inline constexpr int kSummaryCopies = 3;

// The flow key: sender address and port plus the port the client aimed at.
struct FlowKey {
  std::array<uint8_t, sizeof(sockaddr_storage)> Addr{};
  uint16_t Port = 0;
  static FlowKey Of(const UDPPeer& peer, uint16_t port);
  bool operator==(const FlowKey&) const = default;
};
struct FlowKeyHash {
  size_t operator()(const FlowKey& k) const;
};
// "host:port|observed", as a person reads a key.
std::string FlowKeyText(const UDPPeer& peer, uint16_t port);

struct udpFlow {
  std::mutex mu;
  FlowClock::time_point lastSeen;
  uint8_t op = 0;
  uint64_t packets = 0;
  uint64_t bytes = 0;
  uint64_t highestSeq = 0;
  FlowClock::time_point start;
  bool done = false;
  sendBudget budget;
  // A download's sender runs while `sending`; it stops early once another
  // Hello of the same key has replaced the flow.
  std::atomic<bool> sending{false};
  std::atomic<bool> replaced{false};

  // Counts one datagram of the test (its header parsed, `len` its full length,
  // `overhead` the IP and UDP headers around it) and returns the summary to
  // send when it is the test's first end datagram.
  std::optional<summaryReply> Record(const proto::UDPHeader& h, size_t len, size_t overhead,
                                     FlowClock::time_point now);
};

using FlowTable = std::unordered_map<FlowKey, std::shared_ptr<udpFlow>, FlowKeyHash>;

// Flows come from outside; a full table takes no new key (replacing one still works).
inline constexpr size_t kMaxFlows = 65536;
inline constexpr auto kFlowIdle = std::chrono::seconds(120);
inline constexpr auto kReapEvery = std::chrono::seconds(30);

// Stores `flow` under `key`, replacing any flow there; false when the table is full.
bool storeFlow(FlowTable& table, const FlowKey& key, std::shared_ptr<udpFlow> flow);
// Removes every flow silent for more than `idle` whose sender has ended (a
// download is fed by no datagrams); returns how many went.
size_t reapStale(FlowTable& table, FlowClock::time_point now, FlowClock::duration idle = kFlowIdle);

}  // namespace korvane::node
