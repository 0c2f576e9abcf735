#pragma once
// UTF-8 text as Go's string functions see it: runes are code points, and each
// byte that does not start a valid sequence counts as one rune of its own.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::base {

inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune = kRuneError;
  // Bytes consumed: 1 to 4; 1 with kRuneError for an invalid byte, 0 for empty input.
  size_t width = 0;
};

// The first rune of `text` (Go's utf8.DecodeRuneInString): overlong forms,
// surrogates and values above U+10FFFF are invalid.
DecodedRune DecodeRune(std::string_view text);
// Appends the UTF-8 form of `rune`; invalid runes become U+FFFD.
void AppendRune(std::string& out, char32_t rune);

size_t RuneCount(std::string_view text);
bool ValidUTF8(std::string_view text);
// Each byte that is not part of a valid sequence becomes U+FFFD.
std::string ToValidUTF8(std::string_view text);

// Pads with blanks to `width` runes, like Go's %-10s (PadRight) and %10s
// (PadLeft); longer text is returned whole.
std::string PadRight(std::string_view text, size_t width);
std::string PadLeft(std::string_view text, size_t width);

// At most `maxBytes` bytes of `text`, cut before a UTF-8 sequence that would
// not fit whole (a cut never splits a character).
std::string_view CutUTF8(std::string_view text, size_t maxBytes);
// Without leading and trailing Unicode white space (Go's strings.TrimSpace).
std::string_view TrimSpace(std::string_view text);
// The pieces between each `sep` (Go's strings.Split): "" gives one empty piece.
std::vector<std::string_view> Split(std::string_view text, char sep);

}  // namespace korvane::base
