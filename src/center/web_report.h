#pragma once
// Completion of reports posted by the browser speed test (source "web"):
// the center fills node, verdict, method and the browser's limitations.

#include <string>
#include <vector>

#include "records/result.h"
#include "records/verdict.h"
#include "report/node.h"
#include "report/report.h"

namespace korvane::center {

// The six capabilities a browser cannot test, in their fixed order.
const std::vector<report::Limitation>& browserLimitations();

// One label per distinct measured port: "明文 HTTP/80（独立窗口）" or "HTTPS/%d".
std::vector<std::string> webPortLabels(const std::vector<records::Result>& tests);
records::Verdict webVerdict(const std::vector<records::Result>& tests, const report::Node& node);

// Replaces untested, node, verdict and method from the registered node.
void completeWebReport(report::Report& r, const report::Node& node);

}  // namespace korvane::center
