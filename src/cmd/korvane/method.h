#pragma once
// The parts of a report every measuring command fills the same way.

#include <string>

#include "cmd/korvane/common.h"
#include "cmd/korvane/target.h"
#include "report/report.h"

namespace korvane::cli {

// How this run measured: timing, streams, the rate cap in force, the control
// ports. The cap is stated for the run's protocol, or for TCP and UDP apart
// when the run has tests of both kinds (a UDP test is one undivided flow).
report::Method methodOf(const std::string& controlPorts, const common& c, bool tcpAndUDP = false);

// A report of this client about `t`, with no tests yet.
report::Report newReport(const std::string& title, const target& t);

// The grey line announcing roughly how much traffic `items` tests will move.
std::string trafficEstimate(const common& c, int items);

}  // namespace korvane::cli
