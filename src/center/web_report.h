#pragma once
// Completion of reports posted by the browser speed test (source "web"):
// the center fills node, verdict, method and the browser's limitations.

#include <string>
#include <vector>

#include "measure/result.h"
#include "measure/verdict.h"
#include "report/node.h"
#include "report/report.h"

namespace korvane::center {

// The six capabilities a browser cannot test, in their fixed order.
const std::vector<report::Limitation>& browserLimitations();

// One label per distinct measured port: "明文 HTTP/80（独立窗口）" or "HTTPS/%d".
std::vector<std::string> webPortLabels(const std::vector<measure::Result>& tests);
measure::Verdict webVerdict(const std::vector<measure::Result>& tests, const report::Node& node);

// Replaces untested, node, verdict and method from the registered node.
void completeWebReport(report::Report& r, const report::Node& node);

}  // namespace korvane::center
