#pragma once
// Pieces of the Prometheus text exposition format (version 0.0.4).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::metrics {

// The Content-Type of an exposition.
inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

// HELP text: backslash and line feed escaped.
std::string EscapeHelp(std::string_view text);
// A label value: backslash, double quote and line feed escaped.
std::string EscapeLabelValue(std::string_view value);
// A sample value: an integer as it is, a fraction in its shortest exact form,
// and +Inf, -Inf and NaN as the format spells them.
std::string FormatValue(double v);
std::string FormatValue(uint64_t v);

// `{a="x",b="y"}`, or nothing for no labels; the values are escaped here.
std::string LabelText(const std::vector<std::pair<std::string_view, std::string_view>>& labels);

// The HELP and TYPE lines that open a metric's samples.
void WriteHeader(std::string& out, std::string_view name, std::string_view help, std::string_view type);
// One sample line: name, label text and value.
void WriteSample(std::string& out, std::string_view name, std::string_view labels, std::string_view value);

}  // namespace korvane::metrics
