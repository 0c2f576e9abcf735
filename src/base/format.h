#pragma once
// printf-style formatting into a std::string. The system's message formats are
// written in printf notation (%d, %s, %.1f, %%); %q and durations have helpers
// of their own (quote.h, duration.h).

#include <cstdarg>
#include <string>

namespace korvane::base {

std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for a va_list, for other printf-like functions.
std::string VSprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace korvane::base
