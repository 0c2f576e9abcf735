/*
 * Traces the route to several ports of one host at once, in rounds of probes with increasing TTL.
 * WalkPorts resolves the host, builds a walkNet and hands both to walkRounds, which sends a round,
 * collects the answers and sorts them back to their walk and hop by probe id. The walks share what
 * they learn: the destination's distance and the furthest answer seen on any of them limit how far
 * the others probe and what they record. Only at the end are the gathered replies condensed into
 * hops.
 */
#include "path/port_walk.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstring>

#include "records/round2.h"

namespace korvane::path {
namespace {

using records::Hop;
using records::TraceResult;

// Everything one hop of one walk got back.
struct hopAnswers {
  // Requests sent over all rounds; makeHop works out the loss from this and the number of replies.
  int probes = 0;
  std::vector<ProbeReply> replies;
};

// Anything but time exceeded means the probe was not simply dropped for its TTL, so an unreachable
// from a router on the way ends a walk too.
bool isFinal(ReplyKind k) { return k != ReplyKind::TimeExceeded; }

struct walkState {
  std::vector<hopAnswers> hops;  // index ttl - 1

  // The first hop whose answer ends the walk; 0 when none did.
  int end() const {
    for (size_t i = 0; i < hops.size(); ++i)
      for (const ProbeReply& r : hops[i].replies)
        if (isFinal(r.Kind)) return static_cast<int>(i) + 1;
    return 0;
  }
  int lastAnswered() const {
    for (size_t i = hops.size(); i > 0; --i)
      if (!hops[i - 1].replies.empty()) return static_cast<int>(i);
    return 0;
  }
};

// The destination's distance: the first hop at which any walk heard from it.
int destDistance(const std::vector<walkState>& states, const std::string& destIP) {
  int best = 0;
  for (const walkState& s : states)
    for (size_t i = 0; i < s.hops.size(); ++i)
      for (const ProbeReply& r : s.hops[i].replies)
        if (r.IP == destIP && (best == 0 || static_cast<int>(i) + 1 < best)) best = static_cast<int>(i) + 1;
  return best;
}

// The hops a walk still needs: none past its own end or past the
// destination, nor far past the furthest answer any walk had.
int needUpTo(const walkState& s, int dest, int furthest, int maxHops) {
  // The end hop has already answered, so only the hops before it can still be silent: a walk that
  // ended at 7 needs 1 to 6. Without an end, a destination at 9 gives 9, and a furthest answer at
  // 5 gives 6.
  if (const int e = s.end(); e > 0) return e - 1;
  if (dest > 0) return std::min(dest, maxHops);
  return std::min(furthest + 1, maxHops);
}

Hop makeHop(int ttl, const hopAnswers& a, const std::string& destIP) {
  Hop h{.TTL = ttl};
  std::vector<double> rtts;
  const ProbeReply* shown = nullptr;
  for (const ProbeReply& r : a.replies) {
    rtts.push_back(r.RTTMs);
    // The first reply is shown unless a later one is final, so a hop that gave both kinds shows
    // the one that ended the walk.
    if (!shown || (isFinal(r.Kind) && !isFinal(shown->Kind))) shown = &r;
  }
  // Whole percent, rounded down: a hop silent in round one that answers in round two has 2 probes
  // and 1 reply, so 1 * 100 / 2 = 50. A hop without probes counts as 0.
  h.Loss = a.probes > 0 ? (a.probes - static_cast<int>(a.replies.size())) * 100 / a.probes : 0;
  if (h.Loss < 0) h.Loss = 0;
  if (!shown) return h;
  h.IP = shown->IP;
  h.Dest = shown->IP == destIP;
  switch (shown->Kind) {
    case ReplyKind::Open:
      h.Reply = records::kReplyOpen;
      break;
    case ReplyKind::Refused:
      h.Reply = records::kReplyRefused;
      break;
    case ReplyKind::Unreachable:
      h.Reply = records::kReplyUnreachable;
      break;
    case ReplyKind::TimeExceeded:
      break;
  }
  std::sort(rtts.begin(), rtts.end());
  // The median; with an even count, the upper of the two middle values. The list cannot be empty
  // here, since a shown reply has added its time.
  h.RTTMs = records::Round2(rtts[rtts.size() / 2]);
  return h;
}

// The hops worth recording: up to the walk's end, else up to the destination
// or one past the furthest answer; silent hops beyond say nothing.
std::vector<Hop> recorded(const walkState& s, int dest, int furthest, const std::string& destIP) {
  int upTo = s.end();
  // When no walk heard anything, upTo stays 0 and no hops are recorded.
  if (upTo == 0) upTo = dest > 0 ? dest : (furthest > 0 ? furthest + 1 : 0);
  // One past the furthest answer can exceed MaxHops: an answer at 16 of 16 gives 17, cut back to
  // 16.
  upTo = std::min(upTo, static_cast<int>(s.hops.size()));
  std::vector<Hop> hops;
  for (int ttl = 1; ttl <= upTo; ++ttl) hops.push_back(makeHop(ttl, s.hops[ttl - 1], destIP));
  return hops;
}

std::expected<std::pair<sockaddr_storage, socklen_t>, base::Error> resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type keeps getaddrinfo from listing the same address once per type. Only the
  // address is used, for TCP walks as well.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res); rc != 0 || !res)
    return std::unexpected(base::Error("path: 解析不了 " + host + "：" + gai_strerror(rc)));
  // The first IPv4 answer when there is one: the rest of the client dials it so.
  const addrinfo* pick = res;
  for (const addrinfo* a = res; a; a = a->ai_next)
    if (a->ai_family == AF_INET) {
      pick = a;
      break;
    }
  std::pair<sockaddr_storage, socklen_t> out{};
  std::memcpy(&out.first, pick->ai_addr, pick->ai_addrlen);
  out.second = pick->ai_addrlen;
  freeaddrinfo(res);
  return out;
}

std::string addrText(const sockaddr_storage& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, buf, sizeof buf);
  else
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, buf, sizeof buf);
  return buf;
}

}  // namespace

void walkRounds(const measure::Canceler& cancel, walkNet& net, const std::string& destIP,
                const WalkBudget& budget, std::vector<TraceResult>& walks) {
  std::vector<walkState> states(walks.size());
  for (walkState& s : states) s.hops.resize(static_cast<size_t>(budget.MaxHops));
  // A probe's id is its index here, which is why ids keep growing across rounds.
  std::vector<std::pair<size_t, int>> sent;  // probe id -> (walk, ttl)
  for (int round = 0; round < budget.Rounds && !cancel.Canceled(); ++round) {
    const int dest = destDistance(states, destIP);
    int furthest = 0;
    for (const walkState& s : states) furthest = std::max(furthest, s.lastAnswered());
    const size_t first = sent.size();
    for (size_t w = 0; w < walks.size(); ++w) {
      if (!walks[w].Err.empty()) continue;
      const int upTo = round == 0 ? budget.MaxHops : needUpTo(states[w], dest, furthest, budget.MaxHops);
      for (int ttl = 1; ttl <= upTo; ++ttl) {
        hopAnswers& h = states[w].hops[ttl - 1];
        // Only silent hops are probed again.
        if (!h.replies.empty()) continue;
        if (auto ok = net.Send(sent.size(), w, ttl); !ok) {
          // A failed send stops this walk alone. Its earlier probes are still collected, so it can
          // end with both hops and an error.
          walks[w].Err = ok.error().Message();
          break;
        }
        sent.emplace_back(w, ttl);
        ++h.probes;
        ++walks[w].Sent;
      }
    }
    // Nothing left to ask on any walk, so the remaining rounds are skipped.
    if (sent.size() == first) break;
    for (auto& [id, reply] : net.Collect(budget.Wait)) {
      if (id < first || id >= sent.size()) continue;
      const auto [w, ttl] = sent[id];
      states[w].hops[ttl - 1].replies.push_back(std::move(reply));
    }
  }
  // Worked out again, because the last round's replies came in after the values inside the loop
  // were taken.
  const int dest = destDistance(states, destIP);
  int furthest = 0;
  for (const walkState& s : states) furthest = std::max(furthest, s.lastAnswered());
  for (size_t w = 0; w < walks.size(); ++w) {
    walks[w].Hops = recorded(states[w], dest, furthest, destIP);
    walks[w].Truncated =
        std::none_of(walks[w].Hops.begin(), walks[w].Hops.end(), [](const Hop& h) { return h.Dest; });
  }
}

std::optional<ReplyKind> icmpReply(int family, int type, int code) {
  // The family has to be checked first: type 3 is an unreachable in ICMPv4 but time exceeded in
  // ICMPv6.
  if (family == AF_INET) {
    if (type == 11) return ReplyKind::TimeExceeded;
    // Fragmentation needed is the path MTU's business, not a refusal.
    if (type == 3 && code == 4) return std::nullopt;
    if (type == 3) return code == 3 ? ReplyKind::Refused : ReplyKind::Unreachable;
    return std::nullopt;
  }
  if (type == 3) return ReplyKind::TimeExceeded;
  if (type == 1) return code == 4 ? ReplyKind::Refused : ReplyKind::Unreachable;
  return std::nullopt;
}

std::vector<TraceResult> WalkPorts(std::stop_token ctx, const std::string& host,
                                   std::span<const WalkTarget> targets, const WalkBudget& budget) {
  std::vector<TraceResult> walks;
  // The results keep the order of the targets, since walkRounds uses a walk's index as the target
  // index for Send.
  for (const WalkTarget& t : targets) walks.push_back({.Host = host, .Port = t.Port, .Proto = t.Proto});
  const auto dst = resolve(host);
  if (!dst) {
    for (TraceResult& w : walks) w.Err = dst.error().Message();
    return walks;
  }
  const std::string ip = addrText(dst->first);
  for (TraceResult& w : walks) w.IP = ip;
  // The net keeps a reference to this canceler, so it is declared first and destroyed last.
  const measure::Canceler cancel(std::move(ctx));
  auto net = newWalkNet(cancel, dst->first, dst->second, targets);
  if (!net) {
    for (TraceResult& w : walks) w.Err = net.error().Message();
    return walks;
  }
  walkRounds(cancel, **net, ip, budget, walks);
  return walks;
}

}  // namespace korvane::path
