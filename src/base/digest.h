#pragma once
// SHA-256 and the two Base64 forms the system writes: standard with padding
// (mail attachments) and URL-safe without padding (tokens).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvane::base {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(std::string_view data);
// Lower-case hexadecimal of any bytes.
std::string HexLower(std::span<const uint8_t> bytes);
// Standard alphabet with "=" padding.
std::string Base64Std(std::string_view data);
// URL-safe alphabet ("-", "_"), no padding.
std::string Base64URLRaw(std::span<const uint8_t> bytes);
// Compares all bytes whatever the first difference, so timing tells nothing.
bool EqualConstantTime(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace korvane::base
