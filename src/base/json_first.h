#pragma once
// The first JSON value of a text, whatever follows it, as a stream decoder
// reads one value from a request body: DecodeJson(FirstJsonValue(body)).

#include <string_view>

namespace korvane::base {

// The part of `text` that holds its first object or array, leading blanks
// included; the whole text when it starts with anything else (a bare value is
// then judged whole, as before). Syntax is left to the parser.
std::string_view FirstJsonValue(std::string_view text);

}  // namespace korvane::base
