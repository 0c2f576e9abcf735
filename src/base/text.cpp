/*
 * Decodes, encodes, measures and trims UTF-8 text that may hold invalid bytes. Counting,
 * validating, repairing and trimming all step through the text with DecodeRune, whose width tells
 * them how far to move. Functions that return views point into the caller's text, which must
 * outlive them.
 */
#include "base/text.h"

#include <cstdint>

#include "base/unicode.h"

namespace korvane::base {
namespace {

// Bounds of the second byte for each lead byte; the later ones are always 80..BF.
struct LeadInfo {
  size_t width;
  uint8_t low, high;
};

// E0, ED, F0 and F4 narrow the second byte, which shuts out overlong forms, surrogates and values
// above U+10FFFF. The tests for E0 and ED must come before the range E1 to EF, or ED would get the
// wider bounds. Width 0 marks a byte that cannot start a multibyte sequence.
LeadInfo leadInfo(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

std::string padding(std::string_view text, size_t width) {
  const size_t count = RuneCount(text);
  // The comparison comes first because width - count is unsigned and would wrap for longer text.
  return std::string(count < width ? width - count : 0, ' ');
}

}  // namespace

DecodedRune DecodeRune(std::string_view text) {
  if (text.empty()) return {kRuneError, 0};
  const auto lead = static_cast<uint8_t>(text[0]);
  if (lead < 0x80) return {lead, 1};
  const LeadInfo info = leadInfo(lead);
  // A sequence cut off by the end of the text consumes one byte, so its remaining bytes are judged
  // separately.
  if (info.width == 0 || text.size() < info.width) return {kRuneError, 1};
  const auto second = static_cast<uint8_t>(text[1]);
  if (second < info.low || second > info.high) return {kRuneError, 1};
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for widths 2, 3 and 4. For E4 B8
  // AD, 4 grows to 0x138 and then to 0x4E2D.
  char32_t rune = lead & (0xFF >> (info.width + 1));
  for (size_t i = 1; i < info.width; ++i) {
    const auto next = static_cast<uint8_t>(text[i]);
    if ((next & 0xC0) != 0x80) return {kRuneError, 1};
    rune = (rune << 6) | (next & 0x3F);
  }
  return {rune, info.width};
}

void AppendRune(std::string& out, char32_t rune) {
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = kRuneError;
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

size_t RuneCount(std::string_view text) {
  size_t count = 0;
  // The width is at least 1 for non-empty text, so the loop always advances.
  for (size_t i = 0; i < text.size(); i += DecodeRune(text.substr(i)).width) ++count;
  return count;
}

bool ValidUTF8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const DecodedRune r = DecodeRune(text.substr(i));
    // A U+FFFD properly encoded in the input has width 3 and is valid; only width 1 means a bad
    // byte.
    if (r.rune == kRuneError && r.width == 1) return false;
    i += r.width;
  }
  return true;
}

std::string ToValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const DecodedRune r = DecodeRune(text.substr(i));
    if (r.rune == kRuneError && r.width == 1) {
      AppendRune(out, kRuneError);
    } else {
      out.append(text.substr(i, r.width));
    }
    i += r.width;
  }
  return out;
}

std::string PadRight(std::string_view text, size_t width) { return std::string(text) + padding(text, width); }

std::string PadLeft(std::string_view text, size_t width) { return padding(text, width) + std::string(text); }

std::string_view CutUTF8(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[end] is the first byte left out and exists because the text is longer than maxBytes.
  // Cutting "a" plus E4 B8 AD at 3 steps back to 1 and returns "a".
  size_t end = maxBytes;
  // Back over at most three continuation bytes: the start of a sequence that
  // does not fit stays out with them.
  for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i) --end;
  return text.substr(0, end);
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    const DecodedRune r = DecodeRune(text);
    if (r.width == 1 && r.rune == kRuneError) break;
    if (!IsSpace(r.rune)) break;
    text.remove_prefix(r.width);
  }
  // White space is at most three bytes long, so look back that far for its start.
  while (!text.empty()) {
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 3 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80)
      --start;
    const DecodedRune r = DecodeRune(text.substr(start));
    // The rune must end exactly at the end of the text; otherwise the tail holds stray bytes and
    // trimming stops.
    if (start + r.width != text.size() || (r.width == 1 && r.rune == kRuneError) || !IsSpace(r.rune)) break;
    text.remove_suffix(r.width);
  }
  return text;
}

std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> pieces;
  // Adjacent separators give empty pieces: "a,,b" splits into "a", "" and "b", and a trailing
  // separator adds a final empty one.
  for (size_t start = 0;;) {
    const size_t end = text.find(sep, start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace korvane::base
