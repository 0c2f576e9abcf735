#pragma once
// A port run measured over IPv4 and then IPv6 against the same node: the
// same port compared across the two families, and the run's verdict over
// both. Providers shape the families apart; a port slow or blocked on one
// family while the other carries it is a finding of its own.

#include <span>
#include <string>
#include <vector>

#include "records/result.h"
#include "records/verdict.h"

namespace korvane::verdict {

// One family's side of the run: its port results (the downloads, one per
// port, as the port verdicts judged them) and its own verdict.
struct FamilySide {
  int Family = 0;  // 4 or 6
  std::vector<records::Result> Ports;
  std::vector<records::PortVerdict> Verdicts;  // one per entry of Ports, in the same order
  records::Verdict Verdict;
};

// What the comparison found about one port (or, Port 0, a whole family).
struct FamilyFinding {
  int Port = 0;
  std::string Proto;  // "tcp" or "udp"
  int Family = 0;     // the family where it goes wrong
  std::string Kind;   // port_blocked, port_shaping or degraded
  std::string Line;   // "TCP/8443 在 IPv6 上被单独限速，IPv4 正常（…）"
  friend bool operator==(const FamilyFinding&, const FamilyFinding&) = default;
};

// For each port both sides measured: blocked on one side while the other
// carries it; clearly slower on one side (below half) or shaped there alone;
// every compared port clearly slower on one side is that family as a whole.
// Ports bad or fine on both sides give nothing. Pure.
std::vector<FamilyFinding> CompareFamilies(const FamilySide& v4, const FamilySide& v6);

// The run's verdict: led by the most severe finding when there is one, else
// by the more severe family's verdict; its evidence holds the findings, then
// each family's own title. Pure.
records::Verdict FamiliesVerdict(const FamilySide& v4, const FamilySide& v6,
                                 std::span<const FamilyFinding> findings);

// "IPv4" or "IPv6".
std::string FamilyName(int family);

}  // namespace korvane::verdict
