#pragma once
// Column widths for the terminal tables, counted the way the users' terminals
// lay out CJK text.

#include <string>
#include <string_view>
#include <vector>

namespace korvane::console {

// The code points of UTF-8 text; a byte that starts no valid sequence counts as one.
std::vector<std::string_view> splitRunes(std::string_view text);

// Pads to a display width where a code point at or above U+2E80 takes two
// columns; text already that wide gets exactly one blank.
std::string padW(std::string_view text, int width);

// Columns the text takes on a terminal: CJK two, colour sequences none.
int displayWidth(std::string_view text);

}  // namespace korvane::console
