#pragma once
// Go's %q for text (strconv.Quote): what the system's messages show when they
// name a word the user or a peer supplied.

#include <string>
#include <string_view>

namespace korvane::base {

// Double-quoted; \" and \\ escaped, \a \b \f \n \r \t \v by name, other control
// bytes as \xNN, printable Unicode as is, other runes as \uXXXX or \UXXXXXXXX,
// and bytes that are not UTF-8 as \xNN.
std::string Quote(std::string_view text);

}  // namespace korvane::base
