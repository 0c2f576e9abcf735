#pragma once
// How every measuring command ends: the method's control ports completed from
// the verdict, the report printed as JSON and published when asked.

#include <expected>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "cmd/korvane/common.h"
#include "report/report.h"

namespace korvane::cli {

// Fills Method.ControlPorts from the verdict's control ports when still empty.
void finishVerdict(report::Report& r);

// The report as the client prints it: indented by two blanks, one newline.
std::string reportJSON(const report::Report& r);

// --json and --publish; returns `code` unchanged whatever publishing does.
// Once `ctx` is stopped the JSON is still printed, nothing is published, and
// the code is 130.
int finish(std::stop_token ctx, const common& c, report::Report& r, int code);

}  // namespace korvane::cli
