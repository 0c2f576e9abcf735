#pragma once
// The node's registration with the center: the node record posted at start,
// whenever the busy state or the waiting count changes (checked every 2 s)
// and at least every 30 s; the answer may carry the web front's certificate.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/http_client.h"
#include "metrics/metric.h"
#include "node/cert_box.h"
#include "node/config.h"
#include "node/lease.h"
#include "report/node.h"

namespace korvane::node {

inline constexpr auto kBeatCheck = std::chrono::seconds(2);
inline constexpr auto kBeatMaxGap = std::chrono::seconds(30);
// A registration that hangs (a center that accepts and never answers) is
// given up after this long and counts as failed.
inline constexpr auto kBeatTimeout = std::chrono::seconds(10);
// After a failed beat the first retry comes about this soon; each further
// one waits twice as long, never longer than the gap between beats.
inline constexpr auto kRetryFirst = std::chrono::seconds(1);

using BeatClock = std::chrono::steady_clock;

// The center not answering, or answering 5xx: beats failed in a row, when
// the first of them failed, and the wait the center asked for (Retry-After).
struct Outage {
  int failures = 0;
  BeatClock::time_point since;
  BeatClock::duration retryAfter{};
};

// The wait before the next try after `failures` failed beats in a row:
// kRetryFirst doubled per earlier failure up to `cap`, of which the part
// `jitter` (0 to 1) of one half is kept, so nodes that lost the center
// together spread out over the half before the cap instead of returning in
// the same second.
BeatClock::duration RetryDelay(int failures, BeatClock::duration cap, double jitter);

using CenterPoster =
    std::function<boost::asio::awaitable<std::expected<base::HttpResponse, base::Error>>(base::HttpRequest)>;

// Everything the heartbeat task owns; it alone changes the record.
struct Heartbeat {
  std::string center;  // base address, used as given
  std::string token;   // empty: no X-Korvane-Token header
  report::Node record;
  std::shared_ptr<CertBox> box;  // null without --web-host
  std::function<QueueState()> queue;
  Logger log;
  CenterPoster post = [](base::HttpRequest r) {
    return base::HttpDoAsync(std::move(r), BeatClock::now() + kBeatTimeout);
  };
  // The longest time between beats (tests shorten it); retries never wait longer.
  BeatClock::duration gap = kBeatMaxGap;
  // The center unreachable over every family: beats failed in a row.
  Outage outage;
  std::function<double()> jitter;  // 0 to 1; empty: the system's random source
  std::function<BeatClock::time_point()> now = [] { return BeatClock::now(); };
  // One post per family per beat. {0}: whichever family the center's
  // address gives. {4, 6}: the center sees the node over both, so it learns
  // each address the node did not name (record.Host or record.Host6 empty):
  // a node that reached it only over IPv4 could not tell it an IPv6 address.
  std::vector<int> families = {0};
  // Per family: the address the center last saw a post come from (empty
  // after a failed post), sent in posts over the other family; and whether
  // its posts fail while the other family's get through.
  struct seenOver {
    std::string address;
    bool failing = false;
  };
  seenOver seen4, seen6;
  // Set to the unix time of each registration the center accepts; null without metrics.
  metrics::Gauge* lastSuccess = nullptr;
};

// Copies the lease state into the record and posts it over each family (once
// more when the certificate just became ready and no later post carried it).
// A failure to reach the center over every family is logged when the outage
// begins and the answer after it as the recovery; the beats between say
// nothing.
boost::asio::awaitable<void> sendBeat(Heartbeat& hb);
// Whether a check should send: the lease state changed or the gap is 30 s or more.
bool beatDue(const report::Node& record, const QueueState& now,
             std::chrono::steady_clock::duration sinceLast, BeatClock::duration gap = kBeatMaxGap);
// How long after a send the next one is tried while the center is out: the
// retry delay, or longer when the center asked for it, never past the gap.
BeatClock::duration RetryWait(const Heartbeat& hb);

// Sends at once, then checks every 2 s, until the coroutine is cancelled or
// its io_context stops; while the center is out, retries back off instead.
boost::asio::awaitable<void> heartbeat(Heartbeat hb);

class Server;
// The heartbeat of a running node: its record from the server's read-outs and
// the options (`host` or `host6` empty lets the center fill in the address it
// sees over that family; `webPort` 0 without a web host), the server's
// certificate box and logger.
Heartbeat NewHeartbeat(const Server& srv, std::string center, std::string token, std::string host,
                       std::string host6, std::string webHost, int webPort, std::string version);
// Runs the heartbeat on the server's io_context, beside its listeners.
void StartHeartbeat(Server& srv, Heartbeat hb);

}  // namespace korvane::node
