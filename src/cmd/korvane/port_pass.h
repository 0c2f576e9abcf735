#pragma once
// One pass of the port command over one address: the ping, the control port
// and each listed port (with the upload after the first), in that order, and
// the port verdicts drawn from them. A run over both families makes one pass
// per family, sharing the run's test group.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "cmd/korvane/commands.h"
#include "cmd/korvane/common.h"
#include "cmd/korvane/target.h"
#include "records/ping_result.h"
#include "records/result.h"
#include "records/verdict.h"

namespace korvane::cli {

struct PortPass {
  std::stop_token ctx;
  const common& c;
  const target& t;
  int control;  // 0 = none; a port the node reserves is dropped
  bool up;
  uint64_t testID;
  std::vector<records::Result>& tests;  // where every finished test goes, in the order run

  std::optional<records::PingResult> ping;  // none when the stop came during it
  std::optional<records::Result> controlResult;
  std::vector<records::Result> portResults;
  int code = kExitOK;  // a port the node saw as another, or below --min-mbps

  // The ping, then the tests, each row printed; a stop ends the pass where it
  // is (after a ping cut short, Tests runs nothing).
  void Ping();
  void Tests(const std::vector<int>& ports);
  std::vector<records::PortVerdict> Verdicts() const;
  // The pass had something to compare: a control that answered or more than one port.
  bool Comparable() const { return controlResult.has_value() || portResults.size() > 1; }
  // The control result's port as the method records it ("" without one).
  std::string ControlPorts() const;

 private:
  records::Result test(int port, const std::string& dir);
  void runControl();
  void testPort(int port, bool first);
};

}  // namespace korvane::cli
