/*
 * Parses port lists typed as text and joins port numbers back into text. Parsing cuts the text at
 * separators, checks each piece as a single port or an "a-b" range, and appends its ports to one
 * shared vector. That vector is sorted and stripped of duplicates only after the last piece has
 * passed.
 */
#include "records/port_list.h"

#include <algorithm>
#include <charconv>

#include "base/format.h"

namespace korvane::records {
namespace {

// A decimal integer and nothing else (no sign, no blanks); values past int overflow fail.
bool decimal(std::string_view text, int& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars stops at the first non-digit without failing, so "80x" is caught by the end check;
  // it also accepts a minus sign, hence the test of the first character.
  return ec == std::errc{} && end == text.data() + text.size() && text.front() != '-' && text.front() != '+';
}

// The pieces are views into the caller's text, which must outlive them.
std::vector<std::string_view> pieces(std::string_view text) {
  constexpr std::string_view kSeparators = ",; \t\n\r\v\f";
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = text.find_first_not_of(kSeparators, i);
    if (start == std::string_view::npos) break;
    // With no separator left find_first_of gives npos, which min cuts to the text's end.
    const size_t end = std::min(text.find_first_of(kSeparators, start), text.size());
    out.push_back(text.substr(start, end - start));
    i = end;
  }
  return out;
}

std::expected<void, base::Error> addPiece(std::string_view piece, std::vector<int>& ports) {
  const std::string p(piece);
  // The search skips the first character, so "-5" is no range and fails as a single port.
  const size_t dash = piece.find('-', 1);
  if (dash != std::string_view::npos) {
    int a = 0, b = 0;
    if (!decimal(piece.substr(0, dash), a) || !decimal(piece.substr(dash + 1), b) || a < 1 || b > 65535 ||
        b < a) {
      return std::unexpected(base::Error(base::Sprintf("端口段不合法: %s", p.c_str())));
    }
    // Both ends are counted: "1000-1511" is 512 ports and passes, "1000-1512" is refused. The
    // limit holds per piece, not for the whole list.
    if (b - a + 1 > kMaxPortRange) {
      return std::unexpected(base::Error(base::Sprintf("端口段 %s 太大，一次最多 512 个", p.c_str())));
    }
    for (int port = a; port <= b; ++port) ports.push_back(port);
    return {};
  }
  int port = 0;
  if (!decimal(piece, port) || port < 1 || port > 65535) {
    return std::unexpected(base::Error(base::Sprintf("端口不合法: %s", p.c_str())));
  }
  ports.push_back(port);
  return {};
}

}  // namespace

std::expected<std::vector<int>, base::Error> parsePortList(std::string_view text) {
  std::vector<int> ports;
  for (std::string_view piece : pieces(text)) {
    if (auto ok = addPiece(piece, ports); !ok) return std::unexpected(ok.error());
  }
  // Reached by empty text and by text of separators alone.
  if (ports.empty()) return std::unexpected(base::Error("端口列表为空"));
  // unique drops only neighbouring duplicates, so the sort must come first: "443;80,443" becomes
  // 80, 443.
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

std::string joinInts(const std::vector<int>& ports) {
  std::string out;
  for (size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) out += ';';
    out += std::to_string(ports[i]);
  }
  return out;
}

std::string joinPorts(const std::vector<records::Result>& results) {
  std::string out;
  for (size_t i = 0; i < results.size(); ++i) {
    if (i > 0) out += " / ";
    out += std::to_string(results[i].Port);
  }
  return out;
}

}  // namespace korvane::records
