#pragma once
// Cryptographic random bytes, and the injectable source type that code taking
// randomness accepts so tests can fix what it gets.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>

#include "base/error.h"

namespace korvane::base {

// Fills `out` from OpenSSL's generator; fails with "random: ..." when it cannot.
std::expected<void, Error> RandomBytes(std::span<uint8_t> out);

using RandomSource = std::function<std::expected<void, Error>(std::span<uint8_t>)>;
// The real source, RandomBytes.
RandomSource SystemRandom();

}  // namespace korvane::base
