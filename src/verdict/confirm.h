#pragma once
// A second look before a port is named: the ports measured again in another
// order, and a port named only when the rounds agree.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/result.h"
#include "records/verdict.h"

namespace korvane::verdict {

// Whether `v`, the verdict of a port against `peers`, singles the port out:
// port shaping, or clearly slower than the peers without a drop while no peer
// dropped either (a peer's rate that a burst inflated is no yardstick). Those
// are the verdicts a second round checks.
bool SinglesOut(const records::Verdict& v, std::span<const records::Result> peers);

// The tests of one round, in the order they ran: the suspect (once, or in
// several slices) and the ports it is compared with.
struct Round {
  std::vector<records::Result> Tests;
};

// Whether `round` singles port `port` out (every slice of it); none when the
// round says nothing (the port or all its peers failed to move data).
std::optional<bool> Singled(int port, const Round& round);

// The verdict on port `port` over `rounds` (the first round first): named
// only when most rounds single it out, with a confidence from how many did;
// a drop that follows the order of measuring instead becomes the whole
// path's. Every round's rates and knees are evidence. Pure.
records::Verdict Confirm(int port, std::span<const Round> rounds);

// "第 2 轮：TCP/443 94.8 Mbps → TCP/8443 19.6 Mbps（2.10s 掉档）".
std::string RoundLine(int number, const Round& round);

}  // namespace korvane::verdict
