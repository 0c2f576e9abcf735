#pragma once
// One pass of the port command over one address: the ping, the control port
// and each listed port (with the upload after the first), in that order, then
// the follow-ups (walking the blocked ports, measuring a singled-out port
// again) and the port verdicts drawn from it all. A run over both families
// makes one pass per family, sharing the run's test group.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "cmd/korvane/commands.h"
#include "cmd/korvane/common.h"
#include "cmd/korvane/target.h"
#include "path/port_walk.h"
#include "records/ping_result.h"
#include "records/result.h"
#include "records/trace_result.h"
#include "records/verdict.h"

namespace korvane::cli {

struct PortPass {
  std::stop_token ctx;
  const common& c;
  const target& t;
  int control;  // 0 = none; a port the node reserves is dropped
  bool up;
  portFollowUp follow;
  uint64_t testID;
  std::vector<records::Result>& tests;  // where every finished test goes, in the order run

  std::optional<records::PingResult> ping;  // none when the stop came during it
  std::optional<records::Result> controlResult;
  std::vector<records::Result> portResults;
  int code = kExitOK;  // a port the node saw as another, or below --min-mbps
  std::vector<records::TraceResult> walks;  // of the blocked ports, for the report
  std::vector<std::string> findings;        // the walks' and the later rounds' lines for the verdict

  // The ping, then the tests, each row printed; a stop ends the pass where it
  // is (after a ping cut short, Tests runs nothing).
  void Ping();
  void Tests(const std::vector<int>& ports);
  // The port verdicts, after the follow-ups the pass asks for (which print
  // what they do and may add tests); call once, after Tests.
  std::vector<records::PortVerdict> Judge();
  // The method's notes on the follow-ups.
  std::string Notes() const;
  // The pass had something to compare: a control that answered or more than one port.
  bool Comparable() const { return controlResult.has_value() || portResults.size() > 1; }
  // The control result's port as the method records it ("" without one).
  std::string ControlPorts() const;
  // The node stopped answering during one of this pass's tests.
  bool NodeLost() const;

 private:
  // One test (of a later round, for another duration, when given).
  records::Result test(int port, const std::string& dir, int round = 0, base::Duration dur = {});
  // The port of this pass's first test that reached the node: the one to ask
  // whether the node is still there when a later test fails. 0 when none.
  int witness() const;
  bool ours(const records::Result& r) const { return t.family == 0 || r.Family == t.family; }
  void runControl();
  void testPort(int port, bool first);
};

}  // namespace korvane::cli
