/*
 * Turns several measuring rounds into one verdict about a suspect port. Confirm has judge compare
 * the suspect's results with its peers' in each round, then counts the valid rounds whose verdict
 * singles the port out. That count selects a named verdict, one that withdraws the first round's
 * suspicion, or the first round's own verdict. Everything rests on round 1: if it was void there
 * is nothing to confirm and the result is a default verdict. The round lines are added last, so
 * they follow whatever evidence the chosen verdict already carries.
 */
#include "verdict/confirm.h"

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "verdict/analyze.h"
#include "verdict/decide.h"

namespace korvane::verdict {
namespace {

using records::Result;
using records::Verdict;

std::string label(const Result& r) {
  return base::Sprintf("%s/%d", r.Proto == "udp" ? "UDP" : "TCP", r.Port);
}

// How one round judged the suspect: void when the suspect or every peer
// failed to move data.
struct Judged {
  bool Valid = false;
  // And-ed over the suspect's slices: one slice that does not single the port out clears it.
  bool Points = false;
  std::optional<Verdict> First;  // the suspect's (first slice's) verdict
  double BestPeer = 0;           // the fastest peer's rate
  bool PeerDropped = false;      // a peer showed the burst-then-drop shape
};

// Sorts the round into suspect slices and usable peers before judging anything, because Decide
// needs the full peer list even for a slice that ran first. A peer that failed or moved nothing is
// dropped; a suspect slice that failed voids the whole round.
Judged judge(int port, const Round& round) {
  Judged j;
  std::vector<Result> peers;
  std::vector<const Result*> suspect;
  for (const Result& t : round.Tests) {
    if (t.Port == port) {
      suspect.push_back(&t);
    } else if (t.Reach == records::kReachOK && t.Mbps > 0) {
      peers.push_back(t);
      j.BestPeer = std::max(j.BestPeer, t.Mbps);
      j.PeerDropped = j.PeerDropped || Analyze(t.Samples).Shaped;
    }
  }
  if (suspect.empty() || peers.empty()) return j;
  j.Valid = true;
  j.Points = true;
  for (const Result* s : suspect) {
    if (s->Reach != records::kReachOK) {
      j.Valid = false;
      return j;
    }
    Verdict v = Decide(*s, peers);
    j.Points = j.Points && SinglesOut(v, peers);
    // Only the first slice's verdict is kept, so its texts and shape can end up in the final
    // verdict; later slices affect Points alone.
    if (!j.First) j.First = std::move(v);
  }
  return j;
}

// Full agreement is high, a strict majority medium, the rest low: 3 of 3 is high, 2 of 3 medium, 1
// of 2 low.
std::string confidenceOf(int agree, int rounds) {
  if (agree == rounds) return std::string(records::kConfidenceHigh);
  if (2 * agree > rounds) return std::string(records::kConfidenceMedium);
  return std::string(records::kConfidenceLow);
}

void addRoundLines(Verdict& v, std::span<const Round> rounds) {
  for (size_t i = 0; i < rounds.size(); ++i)
    v.Evidence.push_back(RoundLine(static_cast<int>(i) + 1, rounds[i]));
}

// Named: the first round that found the drop gives the texts and the shape.
Verdict named(const std::vector<Judged>& judged, int agree, int valid) {
  const Judged* base = nullptr;
  for (const Judged& j : judged) {
    if (!j.Points) continue;
    if (!base) base = &j;
    // A port-shaping verdict is preferred over an earlier drop-free "degraded" one, since it
    // carries the knee and burst figures.
    if (j.First->Kind == records::kKindPortShaping) {
      base = &j;
      break;
    }
  }
  Verdict v = *base->First;
  v.Detail += base::Sprintf(" 换了测量顺序复测：%d 轮中 %d 轮都是这个结论。", valid, agree);
  v.Confidence = confidenceOf(agree, valid);
  return v;
}

// Not named: the other rounds found nothing singling the port out.
Verdict notNamed(const Result& first, const Judged& r1, const std::vector<Judged>& later, int valid) {
  const std::string s = label(first);
  // Every later round must show the slowdown, either by a peer's drop or by a best peer under half
  // of round 1's. With 90 Mbps in round 1 the limit is 45: a later 20 counts, a drop-free 60 does
  // not and makes the result inconclusive.
  const bool slowed = std::all_of(later.begin(), later.end(), [&](const Judged& j) {
    return j.BestPeer < kClearlySlower * r1.BestPeer || j.PeerDropped;
  });
  Verdict v;
  v.ControlPorts = r1.First->ControlPorts;
  if (!slowed) {
    v.Kind = records::kKindInconclusive;
    v.Confidence = records::kConfidenceLow;
    v.Title = base::Sprintf("%s 只在第 1 轮显得被单独对待，复测没有重现", s.c_str());
    v.Detail = base::Sprintf(
        "换了测量顺序复测 %d 轮，%s 和其他端口没有差别，其他端口也没有变慢：第 1 "
        "轮的差异更像测量期间路径或负载的"
        "变化，不下端口限速判定 —— 换个时段再测一次。",
        valid - 1, s.c_str());
    return v;
  }
  v.Kind = records::kKindDegraded;
  // The rounds that contradict round 1 are the ones agreeing here, so two valid rounds give low (1
  // of 2), three give medium (2 of 3), and high is out of reach.
  v.Confidence = confidenceOf(valid - 1, valid);
  v.Shape = r1.First->Shape;
  v.Title = base::Sprintf("%s 没有被单独限速：复测时各端口一样慢，限速在整条链路上", s.c_str());
  const bool moved = std::any_of(later.begin(), later.end(), [](const Judged& j) { return j.PeerDropped; });
  const double slowest = std::min_element(later.begin(), later.end(), [](const Judged& a, const Judged& b) {
                           return a.BestPeer < b.BestPeer;
                         })->BestPeer;
  v.Detail = base::Sprintf("第 1 轮里 %s 比同时测的其他端口慢，看起来像被单独限速；", s.c_str());
  if (moved) {
    v.Detail += "换了顺序复测，先测的端口也出现了先快后慢：掉档跟着测量顺序走，不跟着端口走。";
  } else {
    v.Detail += base::Sprintf("换了顺序复测，其他端口也只剩 %.1f Mbps（第 1 轮 %.1f Mbps），和 %s 一样慢。",
                              slowest, r1.BestPeer, s.c_str());
  }
  v.Detail +=
      "快的只是整次测量最先跑的那一段：突发量是整条链路上的令牌桶放出来的，先测的端口用掉了它，不是哪个端口被"
      "单独对待。";
  return v;
}

}  // namespace

// Test for a value before reading the answer: an optional holding false still converts to true in
// a condition.
std::optional<bool> Singled(int port, const Round& round) {
  const Judged j = judge(port, round);
  if (!j.Valid) return std::nullopt;
  return j.Points;
}

bool SinglesOut(const Verdict& v, std::span<const Result> peers) {
  if (v.Kind == records::kKindPortShaping) return true;
  // A drop-free port well below the controls; the other "degraded" verdicts
  // (a drop shared with the controls, or down to their rate) are the line's.
  if (v.Kind != records::kKindDegraded || !v.Shape || v.Shape->Shaped) return false;
  return std::none_of(peers.begin(), peers.end(), [](const Result& p) { return Analyze(p.Samples).Shaped; });
}

Verdict Confirm(int port, std::span<const Round> rounds) {
  std::vector<Judged> judged;
  for (const Round& r : rounds) judged.push_back(judge(port, r));
  if (judged.empty() || !judged.front().Valid) return {};
  const Judged& r1 = judged.front();
  std::vector<Judged> later;
  for (size_t i = 1; i < judged.size(); ++i)
    if (judged[i].Valid) later.push_back(judged[i]);
  // Void later rounds leave the denominator as well as the count, so a failed repeat neither
  // supports nor contradicts round 1.
  const int valid = 1 + static_cast<int>(later.size());
  const int agree = static_cast<int>(
      std::count_if(judged.begin(), judged.end(), [](const Judged& j) { return j.Valid && j.Points; }));
  Verdict v;
  if (later.empty()) {
    v = *r1.First;
    v.Evidence.push_back("复测没能完成，只有第 1 轮的结果");
  } else if (r1.Points && 2 * agree > valid) {
    v = named(judged, agree, valid);
  } else if (r1.Points && agree == 1) {
    const Result* first = nullptr;
    for (const Result& t : rounds.front().Tests)
      if (t.Port == port && !first) first = &t;
    // `first` cannot be null: round 1 is valid, so it holds at least one test of the port.
    v = notNamed(*first, r1, later, valid);
  } else {
    // Reached, among other cases, when round 1 did not single the port out: its verdict then
    // stands whatever later rounds say.
    v = *r1.First;
  }
  // Takes all the rounds, void ones included, so the numbering matches the order they ran in.
  addRoundLines(v, rounds);
  return v;
}

std::string RoundLine(int number, const Round& round) {
  std::string items;
  for (const Result& t : round.Tests) {
    if (!items.empty()) items += " → ";
    items += label(t) + " ";
    if (t.Reach != records::kReachOK) {
      items += "不通";
      continue;
    }
    items += base::Sprintf("%.1f Mbps", t.Mbps);
    const records::Shape shape = Analyze(t.Samples);
    if (shape.Shaped) items += base::Sprintf("（%.2fs 掉档）", shape.KneeMs / 1000.0);
  }
  return base::Sprintf("第 %d 轮：%s", number, items.c_str());
}

}  // namespace korvane::verdict
