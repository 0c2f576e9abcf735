/*
 * Checks the last steps of a port run: turning a list of port verdicts into a process exit code,
 * and completing the report's method section from its verdict. The first test goes through
 * decidePorts, so it ties the measured reach to the code. The others build verdicts by hand and
 * test the mapping alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "cmd/korvane/commands.h"
#include "cmd/korvane/finish.h"
#include "verdict/port_run.h"

namespace korvane::cli {
namespace {

// The port command's code follows its verdicts: a refused port is blocked.
TEST(PortVerdicts, ABlockedPortEndsWithTwo) {
  const records::Result control{.Port = 9000, .Proto = "tcp", .Dir = "down", .Mbps = 100, .Reach = "ok"};
  const records::Result refused{.Port = 443, .Proto = "tcp", .Dir = "down", .Reach = "refused"};
  EXPECT_EQ(verdictExitCode(verdict::decidePorts(control, {refused})), 2);
}

// The worst kind decides, whatever its place in the list: port_shaping before port_blocked still
// gives 2. An empty list and inconclusive both count as success.
TEST(PortVerdicts, ExitCodeFromKinds) {
  struct Case {
    std::vector<const char*> kinds;
    int code;
  } cases[] = {
      {{}, 0},
      {{"ok", "inconclusive"}, 0},
      {{"ok", "degraded"}, 1},
      {{"port_shaping"}, 1},
      {{"protocol_shaping"}, 0},  // not a port verdict's kind: ignored
      {{"port_shaping", "port_blocked", "ok"}, 2},
  };
  for (const auto& c : cases) {
    std::vector<records::PortVerdict> verdicts;
    for (const char* kind : c.kinds) verdicts.push_back({.Verdict = {.Kind = kind}});
    SCOPED_TRACE(verdicts.size());
    EXPECT_EQ(verdictExitCode(verdicts), c.code);
  }
}

TEST(Finish, ControlPortsFromTheVerdict) {
  struct Case {
    const char* method;
    std::vector<int> verdict;
    const char* want;
  } cases[] = {
      {"", {443, 8443}, "443 / 8443"}, {"", {}, ""}, {"9000", {443}, "9000"},  // already set: kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    report::Report r;
    r.Method.ControlPorts = c.method;
    r.Verdict.ControlPorts = c.verdict;
    // Joins the ports with " / " only when the method text is empty; no ports leave it empty.
    finishVerdict(r);
    EXPECT_EQ(r.Method.ControlPorts, c.want);
  }
}

}  // namespace
}  // namespace korvane::cli
