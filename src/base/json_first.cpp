#include "base/json_first.h"

namespace korvane::base {
namespace {

// Where the first value ends when it is an object or an array; elsewhere the
// whole text (a bare scalar is never a record, and its error stays the same).
size_t firstValueEnd(std::string_view text) {
  size_t i = text.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos || (text[i] != '{' && text[i] != '[')) return text.size();
  size_t depth = 0;
  bool inString = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return text.size();
}

}  // namespace

std::string_view FirstJsonValue(std::string_view text) { return text.substr(0, firstValueEnd(text)); }

}  // namespace korvane::base
