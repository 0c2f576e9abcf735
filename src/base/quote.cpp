/*
 * Builds a double-quoted form of arbitrary bytes. Quote decodes one rune at a time and copies it,
 * puts a backslash before it, or leaves it to appendEscaped; bytes that do not decode go straight
 * to appendHex.
 */
#include "base/quote.h"

#include <cstdint>
#include <utility>

#include "base/text.h"
#include "base/unicode.h"

namespace korvane::base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes the highest digit first: 0x1B with two digits takes shift 4 for the 1, then shift 0 for
// the b.
void appendHex(std::string& out, const char* prefix, uint32_t value, int digits) {
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// Control characters Go writes by name.
constexpr std::pair<char32_t, std::string_view> kNamed[] = {
    {'\a', "\\a"}, {'\b', "\\b"}, {'\f', "\\f"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}, {'\v', "\\v"},
};

void appendEscaped(std::string& out, char32_t rune) {
  // Names come first, or a newline would be written as \x0a.
  for (const auto& [named, text] : kNamed) {
    if (named == rune) {
      out += text;
      return;
    }
  }
  if (rune < ' ' || rune == 0x7F) return appendHex(out, "\\x", rune, 2);
  if (rune < 0x10000) return appendHex(out, "\\u", rune, 4);
  appendHex(out, "\\U", rune, 8);
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const DecodedRune r = DecodeRune(text);
    // Width 1 tells a bad byte from a real U+FFFD, which is three bytes long.
    if (r.rune == kRuneError && r.width == 1) {
      appendHex(out, "\\x", static_cast<uint8_t>(text[0]), 2);
    } else if (r.rune == '"' || r.rune == '\\') {
      out += '\\';
      out += static_cast<char>(r.rune);
    } else if (IsPrint(r.rune)) {
      out.append(text.substr(0, r.width));
    } else {
      appendEscaped(out, r.rune);
    }
    text.remove_prefix(r.width);
  }
  return out + "\"";
}

}  // namespace korvane::base
