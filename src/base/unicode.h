#pragma once
// Character classes that Go's quoting and trimming rely on.

namespace korvane::base {

// Letters, marks, numbers, punctuation, symbols and the ASCII space
// (Go's unicode.IsPrint), per Unicode 15.0.
bool IsPrint(char32_t rune);
// Unicode white space (Go's unicode.IsSpace).
bool IsSpace(char32_t rune);

}  // namespace korvane::base
