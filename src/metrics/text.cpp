/*
 * Turns names, help texts and numbers into the lines of an exposition. Both public escapers share
 * one routine, WriteHeader escapes the help itself, and WriteSample appends its arguments
 * unchanged, so label values must already have gone through LabelText.
 */
#include "metrics/text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace korvane::metrics {
namespace {

// A single pass, so a backslash it adds is never escaped again: a backslash followed by a line
// feed becomes two backslashes, then a backslash and an n.
std::string escape(std::string_view text, bool quote) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (quote && c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string EscapeHelp(std::string_view text) { return escape(text, false); }

std::string EscapeLabelValue(std::string_view value) { return escape(value, true); }

std::string FormatValue(double v) {
  // Handled before to_chars, which would spell these values nan and inf.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Ample: the shortest form of a double takes at most 24 characters, as in
  // -2.2250738585072014e-308.
  char buf[32];
  // The shortest text that reads back as `v`, fixed or with an exponent as %g would choose.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : "NaN";
}

std::string FormatValue(uint64_t v) { return std::to_string(v); }

std::string LabelText(const std::vector<std::pair<std::string_view, std::string_view>>& labels) {
  if (labels.empty()) return {};
  std::string out = "{";
  for (const auto& [name, value] : labels) {
    // Only the opening brace is there before the first label, so a size above 1 means a comma is
    // due.
    if (out.size() > 1) out += ',';
    out += name;
    out += "=\"";
    out += EscapeLabelValue(value);
    out += '"';
  }
  out += '}';
  return out;
}

void WriteHeader(std::string& out, std::string_view name, std::string_view help, std::string_view type) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += EscapeHelp(help);
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

void WriteSample(std::string& out, std::string_view name, std::string_view labels, std::string_view value) {
  out += name;
  out += labels;
  out += ' ';
  out += value;
  out += '\n';
}

}  // namespace korvane::metrics
