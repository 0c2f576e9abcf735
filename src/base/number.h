#pragma once
// Numbers read and written as Go's strconv does, so option values and texts
// accept and show what the system's users know from its Go tools.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane::base {

// Causes of the parse errors below, for Is().
const Error& ErrSyntax();  // "invalid syntax"
const Error& ErrRange();   // "value out of range"

// Base 2 to 36, or 0 for Go's literal prefixes (0x, 0o, 0b, leading 0 for
// octal) with '_' allowed between digits; the value must fit in `bits` bits.
// Fails with `strconv.ParseInt: parsing "x": invalid syntax` and the like.
std::expected<int64_t, Error> ParseInt(std::string_view text, int base, int bits);
std::expected<uint64_t, Error> ParseUint(std::string_view text, int base, int bits);
// Decimal or hexadecimal ("0x1p-2") floats, "inf", "infinity", "nan" in any case.
// Overflow fails with ErrRange; underflow gives zero.
std::expected<double, Error> ParseFloat(std::string_view text);
// "1", "t", "T", "TRUE", "true", "True" and their false forms.
std::expected<bool, Error> ParseBool(std::string_view text);

// Shortest text that reads back as `value`, in Go's %v form: "0.5", "100000",
// "1e+06", "1.5e-05", "+Inf", "NaN".
std::string FormatFloat(double value);

}  // namespace korvane::base
