#pragma once
// Durations written and read the way Go's time.Duration does ("15ms",
// "1.204s", "1m30s"), for option values, log lines and messages.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane::base {

using Duration = std::chrono::nanoseconds;

// A sequence of decimal numbers with optional fraction and a unit each
// ("ns", "us", "µs", "ms", "s", "m", "h"), optionally signed: "300ms",
// "-1.5h", "2h45m". A bare "0" is allowed.
std::expected<Duration, Error> ParseDuration(std::string_view text);

// "72h3m0.5s" form; below one second in ms, µs or ns ("1.5µs", "15ms"); "0s" for zero.
std::string FormatDuration(Duration d);

// `d` rounded to the nearest multiple of `m`, halfway away from zero,
// saturating at the int64 limits; `d` itself when m <= 0.
Duration RoundDuration(Duration d, Duration m);

}  // namespace korvane::base
