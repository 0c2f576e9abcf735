/*
 * Pairs the ports of an IPv4 and an IPv6 run, turns their differences into findings and folds
 * those into one verdict. CompareFamilies counts before it reports: a first pass marks the clearly
 * slower side of a pair, and the totals decide whether slowness is told once for the family or
 * port by port. FamiliesVerdict then leads with the most severe finding, or falls back on the two
 * sides' own verdicts when there is none.
 */
#include "verdict/families.h"

#include <optional>

#include "base/format.h"
#include "verdict/decide.h"
#include "verdict/summarize.h"

namespace korvane::verdict {
namespace {

std::string portName(const records::Result& r) {
  return base::Sprintf("%s/%d", r.Proto == "udp" ? "UDP" : "TCP", r.Port);
}

// Points into the two sides' vectors, so it must not outlive them. va and vb are nullptr when a
// side has fewer verdicts than ports; shaped() reads that as not shaped.
struct pair {
  const records::Result* a;  // IPv4
  const records::Result* b;  // IPv6
  const records::PortVerdict* va;
  const records::PortVerdict* vb;
};

// The ports both sides measured, in the IPv4 side's order.
std::vector<pair> samePorts(const FamilySide& v4, const FamilySide& v6) {
  std::vector<pair> out;
  for (size_t i = 0; i < v4.Ports.size(); ++i) {
    for (size_t k = 0; k < v6.Ports.size(); ++k) {
      // TCP/443 and UDP/443 never pair, and a port measured on one side only drops out without a
      // finding.
      if (v4.Ports[i].Port != v6.Ports[k].Port || v4.Ports[i].Proto != v6.Ports[k].Proto) continue;
      out.push_back({&v4.Ports[i], &v6.Ports[k], i < v4.Verdicts.size() ? &v4.Verdicts[i] : nullptr,
                     k < v6.Verdicts.size() ? &v6.Verdicts[k] : nullptr});
    }
  }
  return out;
}

bool reached(const records::Result& r) { return r.Reach == records::kReachOK; }
bool shaped(const records::PortVerdict* v) { return v && v->Verdict.Kind == records::kKindPortShaping; }

}  // namespace

std::string FamilyName(int family) { return family == 6 ? "IPv6" : "IPv4"; }

std::vector<FamilyFinding> CompareFamilies(const FamilySide& v4, const FamilySide& v6) {
  std::vector<FamilyFinding> out;
  const std::vector<pair> ports = samePorts(v4, v6);
  // Which side is clearly slower on each port both reached, for the family-wide check.
  std::vector<std::optional<int>> slower(ports.size());
  int compared = 0, slower4 = 0, slower6 = 0;
  for (size_t i = 0; i < ports.size(); ++i) {
    const pair& p = ports[i];
    if (!reached(*p.a) || !reached(*p.b)) continue;
    ++compared;
    // Strict, so two rates of 0 mark neither side. With a share of one half, 40 against 100 Mbps
    // marks a side and 60 against 100 does not.
    if (p.b->Mbps < kClearlySlower * p.a->Mbps) {
      slower[i] = 6;
      ++slower6;
    } else if (p.a->Mbps < kClearlySlower * p.b->Mbps) {
      slower[i] = 4;
      ++slower4;
    }
  }
  for (int family : {4, 6}) {
    const int count = family == 4 ? slower4 : slower6;
    // Slower on 3 of 3 compared ports blames the family; 2 of 3 leaves it to the port loop. A port
    // marks at most one side, so both families cannot pass.
    if (compared < 2 || count != compared) continue;
    double mine = 0, theirs = 0;
    for (const pair& p : ports) {
      if (!reached(*p.a) || !reached(*p.b)) continue;
      mine += family == 4 ? p.a->Mbps : p.b->Mbps;
      theirs += family == 4 ? p.b->Mbps : p.a->Mbps;
    }
    out.push_back(
        {0, "", family, std::string(records::kKindDegraded),
         base::Sprintf("%s 整体明显比 %s 慢（各端口合计 %.1f vs %.1f Mbps），不是个别端口",
                       FamilyName(family).c_str(), FamilyName(family == 4 ? 6 : 4).c_str(), mine, theirs)});
  }
  // Must be read before the loop below pushes: so far only a family-wide finding can be in the
  // list.
  const bool familyWide = !out.empty();
  for (size_t i = 0; i < ports.size(); ++i) {
    const pair& p = ports[i];
    const std::string name = portName(*p.a);
    // Blocked ports are reported even under a family-wide finding, so this comes before the skip.
    if (reached(*p.a) != reached(*p.b)) {
      const int bad = reached(*p.a) ? 6 : 4;
      out.push_back({p.a->Port, p.a->Proto, bad, std::string(records::kKindPortBlocked),
                     base::Sprintf("%s 在 %s 上不通，%s 正常", name.c_str(), FamilyName(bad).c_str(),
                                   FamilyName(bad == 6 ? 4 : 6).c_str())});
      continue;
    }
    // Both sides agree here, so testing one also covers a port that failed on both.
    if (!reached(*p.a) || familyWide) continue;
    std::optional<int> bad = slower[i];
    // Rates that do not settle it leave the port verdicts to decide, unless both sides are shaped.
    if (!bad && shaped(p.vb) && !shaped(p.va)) bad = 6;
    if (!bad && shaped(p.va) && !shaped(p.vb)) bad = 4;
    if (!bad) continue;
    // Chosen by family, not by rate: when a port verdict set bad, this side's rate may be the
    // higher one.
    const records::Result& worse = *bad == 6 ? *p.b : *p.a;
    const records::Result& better = *bad == 6 ? *p.a : *p.b;
    // With one port compared, slow on one family may be the family, not the port.
    const bool alone = compared >= 2 || shaped(*bad == 6 ? p.vb : p.va);
    out.push_back({p.a->Port, p.a->Proto, *bad,
                   std::string(alone ? records::kKindPortShaping : records::kKindDegraded),
                   base::Sprintf(alone ? "%s 在 %s 上被单独限速，%s 正常（%.1f vs %.1f Mbps）"
                                       : "%s 在 %s 上明显更慢，%s 正常（%.1f vs %.1f Mbps）",
                                 name.c_str(), FamilyName(*bad).c_str(),
                                 FamilyName(*bad == 6 ? 4 : 6).c_str(), worse.Mbps, better.Mbps)});
  }
  return out;
}

records::Verdict FamiliesVerdict(const FamilySide& v4, const FamilySide& v6,
                                 std::span<const FamilyFinding> findings) {
  records::Verdict v;
  const FamilyFinding* lead = nullptr;
  for (const FamilyFinding& f : findings) {
    // Strictly greater, so the earliest finding leads among equals.
    if (!lead || Severity(f.Kind) > Severity(lead->Kind)) lead = &f;
  }
  if (lead) {
    v.Kind = lead->Kind;
    v.Confidence = std::string(records::kConfidenceMedium);
    v.Title = findings.size() == 1
                  ? lead->Line
                  : base::Sprintf("IPv4 与 IPv6 之间有 %zu 处差异：%s", findings.size(), lead->Line.c_str());
    v.Detail =
        "同一组端口在 IPv4 和 IPv6 上各测了一遍：另一个地址族走得通、跑得动，所以不是端口本身或节点的问题，"
        "是这个地址族的路径被单独对待了（运营商常对两个地址族分别限速）。";
    for (const FamilyFinding& f : findings) v.Evidence.push_back(f.Line);
  } else {
    // A tie goes to IPv4.
    const FamilySide& worse = Severity(v6.Verdict.Kind) > Severity(v4.Verdict.Kind) ? v6 : v4;
    v = worse.Verdict;
    v.Evidence.clear();
    v.Title = base::Sprintf("IPv4 与 IPv6 没有差异；%s：%s", FamilyName(worse.Family).c_str(),
                            worse.Verdict.Title.c_str());
  }
  for (const FamilySide* side : {&v4, &v6})
    v.Evidence.push_back(FamilyName(side->Family) + "：" + side->Verdict.Title);
  return v;
}

}  // namespace korvane::verdict
