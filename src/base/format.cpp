/*
 * Formats printf-style arguments into a std::string in two passes, the first only measuring and
 * the second writing, with the variadic form wrapping the va_list one.
 */
#include "base/format.h"

#include <cstdarg>
#include <cstdio>

namespace korvane::base {

std::string Sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = VSprintf(format, args);
  va_end(args);
  return out;
}

std::string VSprintf(const char* format, va_list args) {
  va_list copy;
  // Measuring uses up a va_list, so it gets a copy and the writing pass keeps the original.
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (size > 0) {
    out.resize(static_cast<size_t>(size));
    std::vsnprintf(out.data(), out.size() + 1, format, args);
  }
  return out;
}

}  // namespace korvane::base
