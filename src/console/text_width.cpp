/*
 * Splits UTF-8 text into code points and counts terminal columns by one simple width rule. The
 * loops move on by the width DecodeRune reports, so they rely on it being at least 1 for non-empty
 * text.
 */
#include "console/text_width.h"

#include "base/text.h"

namespace korvane::console {
namespace {

// For example 中 (U+4E2D) takes two columns and ← (U+2190) one.
int runeCols(char32_t cp) { return cp >= 0x2E80 ? 2 : 1; }

}  // namespace

std::vector<std::string_view> splitRunes(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t n = base::DecodeRune(text).width;
    out.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

// Escape sequences are counted as text here, so pad first and paint afterwards. "中a" is 3 columns
// wide and gets 2 blanks for a width of 5.
std::string padW(std::string_view text, int width) {
  int cols = 0;
  for (std::string_view r = text; !r.empty();) {
    const base::DecodedRune d = base::DecodeRune(r);
    cols += runeCols(d.rune);
    r.remove_prefix(d.width);
  }
  std::string out(text);
  out.append(cols < width ? static_cast<size_t>(width - cols) : 1, ' ');
  return out;
}

int displayWidth(std::string_view text) {
  int cols = 0;
  bool inEscape = false;
  for (std::string_view r = text; !r.empty();) {
    const base::DecodedRune d = base::DecodeRune(r);
    r.remove_prefix(d.width);
    if (d.rune == 0x1B) {
      inEscape = true;
    } else if (inEscape) {
      // An escape sequence is taken to run through the next 'm', which is itself not counted.
      inEscape = d.rune != 'm';
    } else {
      cols += runeCols(d.rune);
    }
  }
  return cols;
}

}  // namespace korvane::console
