#pragma once
// Unicode simple case folding, for matching node IDs whatever their case: one
// code point to one (so "ß" stays "ß", while "ẞ" and the Kelvin sign fold to
// "ß" and "k").

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::base {

struct CaseFold {
  char32_t from, to;
};
// The generated table (case_fold_table.cpp), sorted by `from`.
extern const CaseFold kCaseFolds[];
extern const size_t kCaseFoldCount;

// The simple case fold of one code point; itself when it has none.
char32_t foldRune(char32_t c);
// Every code point folded; bytes that are not UTF-8 are kept as they are.
std::string foldCase(std::string_view text);
// foldCase(a) == foldCase(b).
bool equalFold(std::string_view a, std::string_view b);

}  // namespace korvane::base
