/*
 * Follows up a first round of port tests in two independent ways. locateBlocked walks the path to
 * ports that did not connect, next to one that did, and adds the location to their verdicts.
 * confirmSuspects measures ports that the first round singled out again in another order, with a
 * third round when the first two disagree, and replaces their verdicts. Both take the fastest
 * working test as reference, edit the caller's verdicts in place, append sentences to findings,
 * and drop a stage's results when the run is stopped during it.
 */
#include "cmd/korvane/port_followup.h"

#include <algorithm>

#include "base/format.h"
#include "console/color.h"
#include "console/console.h"
#include "console/walk_table.h"
#include "verdict/confirm.h"
#include "verdict/locate.h"

namespace korvane::cli {
namespace {

using records::Result;

std::string label(const std::string& proto, int port) {
  // Anything other than "udp" is shown as TCP.
  return base::Sprintf("%s/%d", proto == "udp" ? "UDP" : "TCP", port);
}
std::string label(const Result& r) { return label(r.Proto, r.Port); }

// The first round's tests in the order they ran.
std::vector<Result> inOrder(const firstRound& r1) {
  std::vector<Result> tests;
  // The control test goes first because this order stands for the order of measurement.
  if (r1.control) tests.push_back(*r1.control);
  tests.insert(tests.end(), r1.ports.begin(), r1.ports.end());
  return tests;
}

// The fastest test that moved data and is not in `except`; nullptr when none.
const Result* fastest(const std::vector<Result>& tests, const std::vector<int>& except) {
  // The result points into tests, so the caller must keep that vector alive and unchanged. On
  // equal speed the earlier test wins, as only a strictly faster one replaces it.
  const Result* best = nullptr;
  for (const Result& r : tests) {
    // A port that connected but moved no data cannot serve as a reference.
    if (r.Reach != records::kReachOK || r.Mbps <= 0) continue;
    if (std::find(except.begin(), except.end(), r.Port) != except.end()) continue;
    if (!best || r.Mbps > best->Mbps) best = &r;
  }
  return best;
}

// A port that did not connect; one the node turned away as busy says
// nothing about the path.
bool blocked(const Result& r) { return r.Reach != records::kReachOK && !r.busy && r.Reach.Measured(); }

// Points into the caller's vector, so writing through it changes the caller's verdict. It is valid
// only while the vector does not grow; callers must handle nullptr.
records::PortVerdict* verdictOf(std::vector<records::PortVerdict>& verdicts, int port) {
  for (auto& v : verdicts)
    if (v.Port == port) return &v;
  return nullptr;
}

// Round 2: the reference first, the suspects last, the one measured last
// in the first round now first among them.
verdict::Round secondRound(std::stop_token ctx, const Result& ref, const std::vector<int>& suspects,
                           base::Duration dur, const roundTest& test) {
  // Announces the order that the loop below follows. With reference 80 and suspects 443 and 8443
  // over TCP it reads TCP/80 → TCP/8443 → TCP/443.
  std::string order = label(ref);
  for (auto it = suspects.rbegin(); it != suspects.rend(); ++it) order += " → " + label(ref.Proto, *it);
  console::out().Print("\n" + console::roundHeader(2, order, base::Duration::zero()));
  verdict::Round r;
  // Runs without a stop check of its own, because confirmSuspects checks right before calling. A
  // stop later on can leave the round short, and the caller then discards it.
  r.Tests.push_back(test(ref.Port, 2, dur));
  for (auto it = suspects.rbegin(); it != suspects.rend() && !ctx.stop_requested(); ++it)
    r.Tests.push_back(test(*it, 2, dur));
  return r;
}

// Round 3, when the first two disagree: the suspect and the reference in
// turns, two slices each of half the duration, so both see the same moments.
verdict::Round thirdRound(std::stop_token ctx, int port, const Result& ref, base::Duration dur,
                          const roundTest& test) {
  // With 8s each slice lasts 4s. With 1s the half would be 500ms, so it is raised to 1s.
  const base::Duration slice = std::max<base::Duration>(dur / 2, std::chrono::seconds(1));
  console::out().Print("\n" + console::roundHeader(3, label(ref.Proto, port) + " ↔ " + label(ref), slice));
  verdict::Round r;
  // A full round holds four tests: suspect, reference, suspect, reference. The stop is checked
  // before each one, so a stopped round may hold fewer.
  for (int k = 0; k < 2 && !ctx.stop_requested(); ++k) {
    r.Tests.push_back(test(port, 3, slice));
    if (!ctx.stop_requested()) r.Tests.push_back(test(ref.Port, 3, slice));
  }
  return r;
}

}  // namespace

std::vector<records::TraceResult> locateBlocked(std::stop_token ctx, const target& t, const firstRound& r1,
                                                std::vector<records::PortVerdict>& verdicts,
                                                const path::WalkBudget& budget,
                                                std::vector<std::string>& findings) {
  // Keeps the copies alive for the whole function, since ref points into them. The control port
  // can therefore be the reference, while blocked ports are taken only from r1.ports.
  const std::vector<Result> tests = inOrder(r1);
  const Result* ref = fastest(tests, {});
  std::vector<const Result*> stuck;
  for (const Result& r : r1.ports)
    if (blocked(r)) stuck.push_back(&r);
  // Without a working port there is nothing to compare a blocked path with, so no probes are sent.
  if (!ref || stuck.empty() || ctx.stop_requested()) return {};
  // The order matters: blocked ports first, in the order of stuck, and the reference last. For
  // blocked 443 and 8443 with reference 80, walks[0] and walks[1] pair with stuck[0] and stuck[1],
  // and walks.back() is port 80. Adding a target elsewhere would attach locations to the wrong
  // ports.
  std::vector<path::WalkTarget> targets;
  for (const Result* r : stuck) targets.push_back({r->Port, r->Proto});
  std::string names;
  for (const Result* r : stuck) names += (names.empty() ? "" : "、") + label(*r);
  targets.push_back({ref->Port, ref->Proto});
  console::out().Print("\n  " +
                       console::paint(console::colors().grey,
                                      base::Sprintf("逐跳定位：%s 与能通的 %s 各发一遍 TTL 递增的探测包",
                                                    names.c_str(), label(*ref).c_str())) +
                       "\n");
  std::vector<records::TraceResult> walks = path::WalkPorts(ctx, t.dialHost, targets, budget);
  // Checked before any result is used, so a stopped walk leaves the verdicts and findings as they
  // were.
  if (ctx.stop_requested()) return {};
  records::TraceResult& reference = walks.back();
  // Marked in place, so the returned list also tells which walk was the yardstick.
  reference.Reference = true;
  for (size_t i = 0; i < stuck.size(); ++i) {
    const verdict::Location where = verdict::Locate(walks[i], &reference, stuck[i]->Reach);
    console::out().Print(console::walkTable(walks[i], &reference, where));
    // The sentence is recorded even when the port has no verdict entry to extend.
    findings.push_back(where.Sentence);
    if (records::PortVerdict* pv = verdictOf(verdicts, stuck[i]->Port))
      pv->Verdict = verdict::WithLocation(pv->Verdict, where, walks[i], &reference);
  }
  return walks;
}

void confirmSuspects(std::stop_token ctx, const firstRound& r1, std::vector<records::PortVerdict>& verdicts,
                     base::Duration dur, const roundTest& test, std::vector<std::string>& findings) {
  const std::vector<Result> first = inOrder(r1);
  std::vector<int> suspects;
  // Each port is judged against the other ports that connected, the control port included. Its own
  // result is left out so that it is not compared with itself.
  for (const Result& r : r1.ports) {
    std::vector<Result> peers;
    for (const Result& p : first)
      if (p.Port != r.Port && p.Reach == records::kReachOK) peers.push_back(p);
    const records::PortVerdict* pv = verdictOf(verdicts, r.Port);
    if (pv && verdict::SinglesOut(pv->Verdict, peers)) suspects.push_back(r.Port);
  }
  // Suspects are excluded from the choice, otherwise a port under suspicion could become the
  // measure for the others. If that leaves no working port, there is no second round.
  const Result* refFirst = fastest(first, suspects);
  if (suspects.empty() || !refFirst || ctx.stop_requested()) return;
  const Result ref = *refFirst;
  const verdict::Round second = secondRound(ctx, ref, suspects, dur, test);
  // Only a complete second round counts. After a stop here the first-round verdicts stand
  // unchanged.
  if (ctx.stop_requested()) return;
  for (int port : suspects) {
    // The first two rounds are shared by all suspects, but each suspect has its own list, so a
    // third round run for one port does not count for another.
    std::vector<verdict::Round> rounds{{first}, second};
    const auto one = verdict::Singled(port, rounds[0]);
    const auto two = verdict::Singled(port, rounds[1]);
    // A third round needs two usable answers that differ. If either round gives none, Confirm
    // decides from the two rounds alone.
    if (one && two && *one != *two) {
      rounds.push_back(thirdRound(ctx, port, ref, dur, test));
      // Stopping here leaves this suspect and the later ones with their first-round verdicts,
      // while suspects handled earlier keep their confirmed ones.
      if (ctx.stop_requested()) return;
    }
    if (records::PortVerdict* pv = verdictOf(verdicts, port)) pv->Verdict = verdict::Confirm(port, rounds);
    // Numbered from 1, so the lines match the round numbers in the printed headers.
    for (size_t i = 0; i < rounds.size(); ++i)
      findings.push_back(verdict::RoundLine(static_cast<int>(i) + 1, rounds[i]));
  }
}

std::string confirmNote(bool confirm) {
  if (!confirm) return "只测一轮（--once），没有换顺序复测。";
  return "复测确认：第 1 "
         "轮指向某个端口（被单独限速，或明显比其他端口慢）时，换个顺序再测一轮，最快的其他端口先测、"
         "该端口最后测；两轮结论不一致时再交错测第 3 "
         "轮（该端口与那个端口轮流各两段，每段半长）。只有多数轮次一致才点名端口。";
}

// Describes the walk from the same budget that drives it, so the numbers follow any change to the
// limits. The time is the wait per round times the rounds, in floating point to keep fractions: a
// wait of 1.5s over 3 rounds reads as 4.5 seconds.
std::string walkNote(const path::WalkBudget& budget, const std::string& proto) {
  return base::Sprintf(
      "逐跳定位：端口不通而同一节点另有端口能通时，两个端口各发一遍 TTL 1–%d 的%s，没有回应的跳再补发，共 %d "
      "轮，"
      "每个端口至多 %d 个探测包，约 %.1f 秒；路由器的 TTL 超时回应从探测套接字的错误队列读取，不需要特权。",
      budget.MaxHops, proto == "udp" ? " UDP 探测包（原生握手包）" : " TCP SYN", budget.Rounds,
      budget.MaxProbes(), std::chrono::duration<double>(budget.Wait).count() * budget.Rounds);
}

}  // namespace korvane::cli
