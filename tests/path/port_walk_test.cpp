// The rounds of a port walk over a modelled path: which hops are probed, how
// often, and what the walk records.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "path/port_walk.h"

namespace korvane::path {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNode = "198.18.9.2";

// A path of routers 198.18.k.2 with the node at hop `dist`; `answer` says what
// each probe (walk, ttl, round) gets back, nothing when it returns none.
class modelNet : public walkNet {
 public:
  using Answer = std::function<std::optional<ProbeReply>(size_t walk, int ttl, int round)>;
  explicit modelNet(Answer answer) : answer_(std::move(answer)) {}

  // Queues the probe and notes its TTL under the current round. The answer is worked out in
  // Collect, so sending cannot fail or reply early here.
  std::expected<void, base::Error> Send(size_t id, size_t target, int ttl) override {
    pending_[id] = {target, ttl};
    sent[{target, round_}].insert(ttl);
    return {};
  }
  // Ends a round: asks the model about each pending probe, leaves silent ones out of the map, then
  // forgets them and moves to the next round. Round numbers are therefore counts of Collect calls,
  // and they match the walk's rounds as long as it collects once per round. The wait is ignored,
  // so the tests take no real time.
  std::map<size_t, ProbeReply> Collect(base::Duration) override {
    std::map<size_t, ProbeReply> out;
    for (const auto& [id, probe] : pending_)
      if (auto r = answer_(probe.first, probe.second, round_)) out[id] = *r;
    pending_.clear();
    ++round_;
    return out;
  }

  // The TTLs walk `walk` sent in round `round` (0 = the first).
  std::set<int> sentIn(size_t walk, int round) const {
    // A lookup with find, since operator[] would insert an entry and cannot be used in a const
    // method. A round that sent nothing yields an empty set.
    const auto it = sent.find({walk, round});
    return it == sent.end() ? std::set<int>{} : it->second;
  }

  std::map<std::pair<size_t, int>, std::set<int>> sent;  // (walk, round) -> TTLs

 private:
  Answer answer_;
  std::map<size_t, std::pair<size_t, int>> pending_;
  int round_ = 0;
};

// The TTL becomes the third octet. TTL 9 would give the node's own address, so the models below
// use this for hops up to 5 at the highest.
ProbeReply router(int ttl) {
  return {ReplyKind::TimeExceeded, "198.18." + std::to_string(ttl) + ".2", 0.1 * ttl};
}
ProbeReply fromNode(ReplyKind k) { return {k, kNode, 1}; }

// The size of the result vector tells walkRounds how many walks to run; a walk's index there is
// the one the model receives as its first argument.
std::vector<records::TraceResult> walk(modelNet& net, size_t walks, const WalkBudget& budget = {}) {
  std::vector<records::TraceResult> out(walks);
  const measure::Canceler cancel({});
  walkRounds(cancel, net, kNode, budget, out);
  return out;
}

std::string hopsOf(const records::TraceResult& t) {
  std::string out;
  for (const records::Hop& h : t.Hops) {
    out += (out.empty() ? "" : " ") + std::to_string(h.TTL) + ":" + (h.IP.empty() ? "*" : h.IP);
    if (!h.Reply.empty()) out += "/" + h.Reply;
    if (h.Dest) out += "!";
  }
  return out;
}

TEST(PortWalk, RoundsProbeOnlyWhatIsStillUnknown) {
  // Walk 0 is blocked behind hop 2; walk 1 gets through to the node at hop 4.
  modelNet net([](size_t w, int ttl, int) -> std::optional<ProbeReply> {
    // Walk 0 gets nothing from hop 3 on; the next line keeps it silent at the node's distance and
    // beyond.
    if (ttl < 4) return w == 0 && ttl > 2 ? std::nullopt : std::optional(router(ttl));
    if (w == 0) return std::nullopt;
    return fromNode(ReplyKind::Open);
  });
  const auto walks = walk(net, 2);
  EXPECT_EQ(hopsOf(walks[0]), "1:198.18.1.2 2:198.18.2.2 3:* 4:*");
  EXPECT_EQ(hopsOf(walks[1]), "1:198.18.1.2 2:198.18.2.2 3:198.18.3.2 4:198.18.9.2/open!");
  // The first round sends every hop; the second only the blocked walk's
  // silent hops up to the node's distance.
  EXPECT_EQ(net.sentIn(0, 0).size(), 16u);
  EXPECT_EQ(net.sentIn(1, 0).size(), 16u);
  // Hops 1 and 2 have answered walk 0 already, and walk 1 has shown that the node sits at hop 4,
  // so hops 5 to 16 are not worth repeating. That leaves 3 and 4, and 16 + 2 = 18 probes sent.
  EXPECT_EQ(net.sentIn(0, 1), (std::set<int>{3, 4}));
  EXPECT_TRUE(net.sentIn(1, 1).empty());
  EXPECT_EQ(walks[0].Sent, 18);
  EXPECT_EQ(walks[1].Sent, 16);
  EXPECT_TRUE(walks[0].Truncated);
  EXPECT_FALSE(walks[1].Truncated);
  EXPECT_EQ(walks[0].Hops[2].Loss, 100);
  EXPECT_EQ(walks[1].Hops[0].Loss, 0);
}

TEST(PortWalk, WhatTheWalkRecords) {
  struct Case {
    const char* name;
    modelNet::Answer answer;
    std::string hops;
  } cases[] = {
      {"refused by the node: the walk ends at its first refusal",
       [](size_t, int ttl, int) { return ttl < 4 ? router(ttl) : fromNode(ReplyKind::Refused); },
       "1:198.18.1.2 2:198.18.2.2 3:198.18.3.2 4:198.18.9.2/refused!"},
      {"a router that answers only the second time",
       [](size_t, int ttl, int round) -> std::optional<ProbeReply> {
         if (ttl == 2 && round == 0) return std::nullopt;
         return ttl < 4 ? router(ttl) : fromNode(ReplyKind::Open);
       },
       "1:198.18.1.2 2:198.18.2.2 3:198.18.3.2 4:198.18.9.2/open!"},
      {"a device refuses to forward",
       [](size_t, int ttl, int) {
         // Every TTL from 3 up draws the same refusal. The walk must end at the first, hop 3, and
         // must not mark it as the destination, as the sender is a router.
         return ttl < 3 ? router(ttl) : ProbeReply{ReplyKind::Unreachable, "198.18.2.2", 0.3};
       },
       "1:198.18.1.2 2:198.18.2.2 3:198.18.2.2/unreachable"},
      {"routers never answer",
       [](size_t, int ttl, int) -> std::optional<ProbeReply> {
         if (ttl < 4) return std::nullopt;
         return fromNode(ReplyKind::Open);
       },
       "1:* 2:* 3:* 4:198.18.9.2/open!"},
      {"nothing answers at all", [](size_t, int, int) -> std::optional<ProbeReply> { return std::nullopt; },
       ""},
      {"silence after hop 5 on a path that never reaches the node",
       [](size_t, int ttl, int) -> std::optional<ProbeReply> {
         // Silent hops 6 to 16 shrink to a single * after the last answer, while a path with no
         // answer at all records no hops.
         if (ttl <= 5) return router(ttl);
         return std::nullopt;
       },
       "1:198.18.1.2 2:198.18.2.2 3:198.18.3.2 4:198.18.4.2 5:198.18.5.2 6:*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    modelNet net(c.answer);
    const auto walks = walk(net, 1);
    EXPECT_EQ(hopsOf(walks[0]), c.hops);
    EXPECT_LE(walks[0].Sent, WalkBudget{}.MaxProbes());
  }
}

TEST(PortWalk, TheBudgetBoundsEveryWalk) {
  modelNet net([](size_t, int, int) -> std::optional<ProbeReply> { return std::nullopt; });
  // With nobody answering, no walk can end early, so the budget is the only limit left.
  const WalkBudget small{.MaxHops = 6, .Rounds = 3, .Wait = 1ms};
  const auto walks = walk(net, 3, small);
  for (const auto& w : walks) EXPECT_LE(w.Sent, small.MaxProbes());
  EXPECT_EQ(net.sentIn(0, 0).size(), 6u);
}

// The type numbers depend on the family: 3 is destination unreachable in IPv4 but time exceeded in
// ICMPv6. Port unreachable, 3/3 or 1/4, counts as a refusal by the host itself; other unreachable
// codes listed here mean a device on the way. Messages about packet size or bad parameters say
// nothing about the probe and give no kind.
TEST(PortWalk, ICMPMessagesThatBearOnAProbe) {
  struct Case {
    int family, type, code;
    std::optional<ReplyKind> kind;
  } cases[] = {
      {AF_INET, 11, 0, ReplyKind::TimeExceeded},
      {AF_INET, 3, 3, ReplyKind::Refused},
      {AF_INET, 3, 13, ReplyKind::Unreachable},
      {AF_INET, 3, 1, ReplyKind::Unreachable},
      {AF_INET, 3, 4, std::nullopt},
      {AF_INET, 12, 0, std::nullopt},
      {AF_INET6, 3, 0, ReplyKind::TimeExceeded},
      {AF_INET6, 1, 4, ReplyKind::Refused},
      {AF_INET6, 1, 1, ReplyKind::Unreachable},
      {AF_INET6, 2, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.family) + " " + std::to_string(c.type) + "/" + std::to_string(c.code));
    EXPECT_EQ(icmpReply(c.family, c.type, c.code), c.kind);
  }
}

}  // namespace
}  // namespace korvane::path
