/*
 * Checks how two runs over the same node ports, one per IP family, are compared and then summed
 * up. Small builders turn a port, a rate and a verdict kind into a FamilySide. CompareFamilies
 * gets a pair of these sides and returns findings that tie a problem to one port or to a whole
 * family. FamiliesVerdict gets the two sides plus a list of findings and yields the single verdict
 * shown to the user. The expected sentences are compared in full, so a change of wording or of
 * number format fails here.
 */
#include "verdict/families.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::verdict {
namespace {

// A download of `port` at `mbps`; a negative rate is a port that timed out.
records::Result port(int p, double mbps) {
  // The sign of mbps carries the reach: -1 becomes 0 Mbps with a timeout, while 0 itself would
  // still count as reachable.
  return {.Port = p,
          .Proto = "tcp",
          .Dir = "down",
          .Mbps = mbps < 0 ? 0 : mbps,
          .Reach = mbps < 0 ? records::kReachTimeout : records::kReachOK};
}

// One family's side: its ports and, for each, the verdict kind its own run gave.
FamilySide side(int family, std::vector<std::pair<records::Result, const char*>> ports) {
  FamilySide s{.Family = family};
  // The loop binds by reference so that the result can be moved out. r.Port has to be read into
  // Verdicts before the move, and both vectors end up in the same port order.
  for (auto& [r, kind] : ports) {
    s.Verdicts.push_back({.Port = r.Port, .Verdict = {.Kind = kind, .Title = "t"}});
    s.Ports.push_back(std::move(r));
  }
  s.Verdict = {.Kind = "ok", .Title = FamilyName(family) + " 的结论"};
  return s;
}

TEST(CompareFamilies, NamesThePortAndTheFamilyThatDiffer) {
  struct Case {
    const char* name;
    FamilySide v4, v6;
    // A finding on port 0 with an empty protocol speaks of the family as a whole. With two ports
    // at 50 and 50 against 10 and 11, the sums 100 and 21 are reported once instead of two port
    // findings.
    std::vector<FamilyFinding> want;
  };
  const Case cases[] = {
      {"IPv6 shapes 8443 alone",
       side(4, {{port(443, 50), "ok"}, {port(8443, 49), "ok"}}),
       side(6, {{port(443, 48), "ok"}, {port(8443, 10), "degraded"}}),
       {{8443, "tcp", 6, "port_shaping", "TCP/8443 在 IPv6 上被单独限速，IPv4 正常（10.0 vs 49.0 Mbps）"}}},
      {"IPv4 shapes 443 alone",
       side(4, {{port(443, 9), "degraded"}, {port(8443, 49), "ok"}}),
       side(6, {{port(443, 48), "ok"}, {port(8443, 47), "ok"}}),
       {{443, "tcp", 4, "port_shaping", "TCP/443 在 IPv4 上被单独限速，IPv6 正常（9.0 vs 48.0 Mbps）"}}},
      {"8443 blocked on IPv6 only",
       side(4, {{port(443, 50), "ok"}, {port(8443, 49), "ok"}}),
       side(6, {{port(443, 48), "ok"}, {port(8443, -1), "port_blocked"}}),
       {{8443, "tcp", 6, "port_blocked", "TCP/8443 在 IPv6 上不通，IPv4 正常"}}},
      {"blocked on both: the port verdicts say it",
       side(4, {{port(443, 50), "ok"}, {port(8443, -1), "port_blocked"}}),
       side(6, {{port(443, 48), "ok"}, {port(8443, -1), "port_blocked"}}),
       {}},
      {"every port slower on IPv6: the family, not a port",
       side(4, {{port(443, 50), "ok"}, {port(8443, 50), "ok"}}),
       side(6, {{port(443, 10), "ok"}, {port(8443, 11), "ok"}}),
       {{0, "", 6, "degraded", "IPv6 整体明显比 IPv4 慢（各端口合计 21.0 vs 100.0 Mbps），不是个别端口"}}},
      {"one port only, slower on IPv6: cannot tell port from family",
       side(4, {{port(443, 50), "inconclusive"}}),
       side(6, {{port(443, 20), "inconclusive"}}),
       {{443, "tcp", 6, "degraded", "TCP/443 在 IPv6 上明显更慢，IPv4 正常（20.0 vs 50.0 Mbps）"}}},
      {"shaped after a burst on IPv6 alone, at a rate near IPv4's",
       side(4, {{port(443, 50), "ok"}, {port(8443, 49), "ok"}}),
       side(6, {{port(443, 48), "ok"}, {port(8443, 30), "port_shaping"}}),
       {{8443, "tcp", 6, "port_shaping", "TCP/8443 在 IPv6 上被单独限速，IPv4 正常（30.0 vs 49.0 Mbps）"}}},
      {"within the noise",
       side(4, {{port(443, 50), "ok"}, {port(8443, 49), "ok"}}),
       side(6, {{port(443, 30), "ok"}, {port(8443, 28), "ok"}}),
       {}},
      {"a port measured on one family only",
       side(4, {{port(443, 50), "ok"}, {port(8443, 49), "ok"}}),
       side(6, {{port(443, 48), "ok"}}),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole vectors are compared, so an extra finding fails as well as a missing one. Rates of 28
    // against 49 pass as noise, yet 30 against 49 is reported when that port's own verdict is
    // port_shaping: the kind counts, not just the ratio.
    EXPECT_EQ(CompareFamilies(c.v4, c.v6), c.want);
  }
}

TEST(FamiliesVerdict, LedByTheWorstFindingElseByTheWorseFamily) {
  const FamilySide v4 = side(4, {{port(443, 50), "ok"}, {port(8443, 49), "ok"}});
  FamilySide v6 = side(6, {{port(443, 48), "ok"}, {port(8443, -1), "port_blocked"}});
  // These findings are written by hand, not taken from CompareFamilies, and the milder one stands
  // first so that picking the lead by position would fail.
  const std::vector<FamilyFinding> two = {
      {443, "tcp", 6, "port_shaping", "TCP/443 在 IPv6 上被单独限速，IPv4 正常（1.0 vs 50.0 Mbps）"},
      {8443, "tcp", 6, "port_blocked", "TCP/8443 在 IPv6 上不通，IPv4 正常"},
  };
  const records::Verdict found = FamiliesVerdict(v4, v6, two);
  EXPECT_EQ(found.Kind, "port_blocked");
  EXPECT_EQ(found.Title, "IPv4 与 IPv6 之间有 2 处差异：TCP/8443 在 IPv6 上不通，IPv4 正常");
  // Evidence keeps the findings in the order given, whichever one leads the title, and then adds
  // one line per family.
  EXPECT_EQ(found.Evidence,
            (std::vector<std::string>{two[0].Line, two[1].Line, "IPv4：IPv4 的结论", "IPv6：IPv6 的结论"}));
  // The span views the first element of two without copying it. A lone finding becomes the title
  // as it is, without the count in front.
  const records::Verdict one = FamiliesVerdict(v4, v6, std::span(two).first(1));
  EXPECT_EQ(one.Kind, "port_shaping");
  EXPECT_EQ(one.Title, two[0].Line);

  // With no findings the worse side leads: degraded on IPv6 outranks ok on IPv4. That side's title
  // is quoted, but its own evidence "e" is not carried over.
  v6.Verdict = {.Kind = "degraded", .Title = "2 个端口中，1 有问题：x", .Evidence = {"e"}};
  const records::Verdict none = FamiliesVerdict(v4, v6, {});
  EXPECT_EQ(none.Kind, "degraded");
  EXPECT_EQ(none.Title, "IPv4 与 IPv6 没有差异；IPv6：2 个端口中，1 有问题：x");
  EXPECT_EQ(none.Evidence, (std::vector<std::string>{"IPv4：IPv4 的结论", "IPv6：2 个端口中，1 有问题：x"}));
}

}  // namespace
}  // namespace korvane::verdict
