#pragma once
// The steps every test driver shares when it fills its Result.

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/time.h"
#include "measure/options.h"
#include "records/result.h"

namespace korvane::measure {

// Port, protocol, direction, streams and the requested duration in ms.
records::Result startResult(const Options& opts, std::string proto, int streams);

// A test that could not start: its class, its text, and busy when the node
// was serving another group.
void failResult(records::Result& r, const base::Error& err);

// bytes·8 / seconds / 10^6; 0 for a duration that is not positive.
double mbps(int64_t bytes, base::Duration elapsed);

// Whole milliseconds of a duration.
int wholeMs(base::Duration d);

}  // namespace korvane::measure
