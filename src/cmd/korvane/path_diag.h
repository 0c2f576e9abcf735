#pragma once
// What the two path diagnostics (mtu, trace) share with nothing else: the
// probe port choice, their method records and how they conclude.

#include <stop_token>
#include <string>

#include "cmd/korvane/common.h"
#include "cmd/korvane/target.h"
#include "records/mtu_result.h"
#include "records/trace_result.h"
#include "report/report.h"

namespace korvane::cli {

// The UDP port of the MTU probe: --port when set, else the node's control
// port, else 443.
int mtuPort(int flagPort, const target& t);

// How the probing was done, over `family` (6: IPv6, else IPv4).
report::Method mtuMethod(const common& c, int family = 4);
report::Method traceMethod(const common& c, int family = 4);

// What mtu and trace do once the measurement is in: print it, build the
// report, hand it to finish; the exit code. A measurement that could not run
// prints one red line and no report.
int concludeMTU(std::stop_token ctx, const common& c, const target& t, const records::MTUResult& r);
int concludeTrace(std::stop_token ctx, const common& c, const target& t, const records::TraceResult& r);

}  // namespace korvane::cli
