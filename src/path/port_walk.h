#pragma once
// Walking a port's path: TCP SYNs or UDP datagrams to one port with
// increasing TTL. Each probe has a socket of its own with IP_RECVERR (or
// IPV6_RECVERR), so the routers' time-exceeded answers land in its error
// queue: nothing here needs privileges. Every hop is probed at once, so a
// walk costs about one wait per round whatever the path's length.

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "measure/canceler.h"
#include "records/trace_result.h"

namespace korvane::path {

struct WalkTarget {
  int Port = 0;
  std::string Proto;  // "tcp" or "udp"
};

// What one walk may spend: every hop up to MaxHops in the first round, then
// the hops that stayed silent again; each round waits at most Wait, which is
// below the kernel's first SYN retransmission (1 s), so a silent hop costs
// exactly one packet per round.
struct WalkBudget {
  int MaxHops = 16;
  int Rounds = 2;
  base::Duration Wait = std::chrono::milliseconds(900);
  // The most probes one walk can send.
  int MaxProbes() const { return MaxHops * Rounds; }
};

// Walks every target at once towards `host`; one TraceResult per target, in
// order, each with its Port, Proto, Hops and Sent. Never fails: an address
// that does not resolve or a socket that cannot be opened sets Err.
std::vector<records::TraceResult> WalkPorts(std::stop_token ctx, const std::string& host,
                                            std::span<const WalkTarget> targets, const WalkBudget& budget);

// ---- parts of the walk, exposed for tests ----

enum class ReplyKind { TimeExceeded, Open, Refused, Unreachable };

// What answered one probe: the answering address and the round trip.
struct ProbeReply {
  ReplyKind Kind = ReplyKind::TimeExceeded;
  std::string IP;
  double RTTMs = 0;
};

// Sends probes and gathers what answered them, one round at a time.
class walkNet {
 public:
  virtual ~walkNet() = default;
  // Sends probe `id` to target `target` with `ttl`.
  virtual std::expected<void, base::Error> Send(size_t id, size_t target, int ttl) = 0;
  // Waits until every probe sent since the last Collect has answered, `wait`
  // has passed or the walk is cancelled, and ends those probes: the answers
  // by probe id.
  virtual std::map<size_t, ProbeReply> Collect(base::Duration wait) = 0;
};

// The rounds of the walk over `net` towards `destIP` (the address the
// destination answers from), filling each result's Hops and Sent.
void walkRounds(const measure::Canceler& cancel, walkNet& net, const std::string& destIP,
                const WalkBudget& budget, std::vector<records::TraceResult>& walks);

// How an ICMP error of `family` (AF_INET or AF_INET6) bears on a probe:
// time exceeded, port unreachable (a refusal), another unreachable; nothing
// for the messages that say neither (too big, parameter problem).
std::optional<ReplyKind> icmpReply(int family, int type, int code);

// A socket-backed walkNet towards `dst`; probes to UDP ports carry a native
// ping Hello, so a node listening there answers it.
std::expected<std::unique_ptr<walkNet>, base::Error> newWalkNet(const measure::Canceler& cancel,
                                                                const sockaddr_storage& dst, socklen_t len,
                                                                std::span<const WalkTarget> targets);

}  // namespace korvane::path
