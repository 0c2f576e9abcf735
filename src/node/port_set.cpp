/*
 * Turns an operator's port list into a sorted vector and answers questions about it. ParsePorts
 * collects pieces in a std::set, which sorts them and drops repeats, and the vector is copied from
 * that. Contains relies on this order for its binary search, and String relies on it to find runs,
 * so a List filled by hand must be sorted too.
 */
#include "node/port_set.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "base/format.h"
#include "base/quote.h"

namespace korvane::node {
namespace {

std::string_view trim(std::string_view s) {
  const auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A whole decimal integer (an optional sign, as Go's Atoi takes), or nothing.
std::expected<long, bool> atoi(std::string_view s) {
  // from_chars takes a minus sign but no plus, so the plus is removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check refuses trailing text, such as "80x"; a number too large for long is refused
  // through ec.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::unexpected(false);
  return v;
}

base::Error quoted(const char* format, std::string_view piece) {
  return base::Error(base::Sprintf(format, base::Quote(piece).c_str()));
}

// Any dash makes the piece a range, so "-5" fails for its empty lower bound.
std::expected<void, base::Error> parseRange(std::string_view piece, std::set<uint16_t>& out) {
  const auto dash = piece.find('-');
  if (dash == std::string_view::npos) {
    auto p = atoi(piece);
    if (!p || *p < 1 || *p > 65535) return std::unexpected(quoted("bad port %s", piece));
    out.insert(static_cast<uint16_t>(*p));
    return {};
  }
  auto lo = atoi(trim(piece.substr(0, dash)));
  auto hi = atoi(trim(piece.substr(dash + 1)));
  if (!lo || !hi) return std::unexpected(quoted("bad port range %s", piece));
  // "80-80" passes as a single port, while "90-80" is refused rather than swapped.
  if (*lo <= 0 || *hi > 65535 || *hi < *lo)
    return std::unexpected(quoted("port range %s out of bounds", piece));
  // The counter is a long because a uint16_t would wrap from 65535 to 0 and never end the loop.
  for (long p = *lo; p <= *hi; ++p) out.insert(static_cast<uint16_t>(p));
  return {};
}

}  // namespace

// Empty pieces are skipped, so "80,,443" is accepted and empty text gives an empty set; one bad
// piece rejects the whole text.
std::expected<PortSet, base::Error> ParsePorts(std::string_view text) {
  std::set<uint16_t> ports;
  while (true) {
    const auto comma = text.find(',');
    const auto piece = trim(text.substr(0, comma));
    if (!piece.empty()) {
      if (auto ok = parseRange(piece, ports); !ok) return std::unexpected(ok.error());
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return PortSet{{ports.begin(), ports.end()}};
}

bool PortSet::Contains(int port) const {
  // Without this check the cast would wrap, and 65616 would be looked up as 80.
  if (port < 0 || port > 65535) return false;
  return std::binary_search(List.begin(), List.end(), static_cast<uint16_t>(port));
}

std::string PortSet::String() const {
  std::string out;
  for (size_t i = 0; i < List.size();) {
    // For 22, 80, 81, 82, 443 the second run starts at index 1 and stretches j to 3, giving
    // "80-82".
    size_t j = i;
    while (j + 1 < List.size() && List[j + 1] == List[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += j == i ? base::Sprintf("%d", List[i]) : base::Sprintf("%d-%d", List[i], List[j]);
    i = j + 1;
  }
  return out;
}

PortSet PortSet::Without(const PortSet& other) const {
  PortSet out;
  for (uint16_t p : List) {
    if (!other.Contains(p)) out.List.push_back(p);
  }
  return out;
}

}  // namespace korvane::node
