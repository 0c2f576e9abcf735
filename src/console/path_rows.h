#pragma once
// What the path diagnostics print: the live lines of the MTU search and of a
// trace, and the hop table of a trace.

#include <optional>
#include <string>

#include "records/mtu_result.h"
#include "records/trace_result.h"
#include "verdict/trace_decide.h"

namespace korvane::console {

// The live line while `size` bytes of probe are tried (the packet is
// `overhead` bytes larger: 28 over IPv4, 48 over IPv6), and while a hop is probed.
std::string mtuLiveText(int size, int overhead = records::kIPv4UDPOverhead);
std::string traceLiveText(const records::TraceProgress& p);

// The target line and one coloured line per hop; `jump`, the costliest step
// the trace's decision found, is marked.
std::string traceText(const records::TraceResult& t, const std::optional<verdict::HopStep>& jump);
void printTrace(const records::TraceResult& t, const std::optional<verdict::HopStep>& jump);

}  // namespace korvane::console
