#pragma once
// Session and handoff tokens: random bytes in unpadded URL-safe Base64, known
// to the store only by their SHA-256 digest.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/digest.h"
#include "base/error.h"
#include "base/random.h"

namespace korvane::account {

inline constexpr size_t kSessionTokenBytes = 32;  // 43 characters
inline constexpr size_t kHandoffTokenBytes = 24;  // 32 characters
// Longer tokens are refused before any lookup.
inline constexpr size_t kMaxTokenLength = 128;

std::expected<std::string, base::Error> NewToken(const base::RandomSource& random, size_t bytes);
// Lower-case hexadecimal SHA-256 of the token text.
std::string TokenDigest(std::string_view token);
// What a login code is known by: SHA-256 of the address, a zero byte and the digits.
base::Sha256Digest CodeDigest(std::string_view email, std::string_view code);
// Six digits, uniform over 000000..999999.
std::expected<std::string, base::Error> NewCode(const base::RandomSource& random);
// 16 lower-case hexadecimal digits from 8 random bytes.
std::expected<std::string, base::Error> NewUserID(const base::RandomSource& random);

}  // namespace korvane::account
