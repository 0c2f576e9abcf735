/*
 * Folds UTF-8 text one code point at a time through a sorted table, and compares two texts by
 * their folded copies.
 */
#include "base/case_fold.h"

#include <algorithm>

#include "base/text.h"

namespace korvane::base {

char32_t foldRune(char32_t c) {
  const CaseFold* end = kCaseFolds + kCaseFoldCount;
  const CaseFold* it =
      std::lower_bound(kCaseFolds, end, c, [](const CaseFold& f, char32_t v) { return f.from < v; });
  return it != end && it->from == c ? it->to : c;
}

std::string foldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const base::DecodedRune r = base::DecodeRune(text);
    // A U+FFFD really present in the text is three bytes wide, so the width tells it from a
    // decoding failure.
    if (r.rune == base::kRuneError && r.width == 1) {
      out += text.front();  // not UTF-8: compared byte for byte
    } else {
      base::AppendRune(out, foldRune(r.rune));
    }
    text.remove_prefix(r.width);
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) { return foldCase(a) == foldCase(b); }

}  // namespace korvane::base
