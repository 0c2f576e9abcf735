/*
 * Draws bytes from the caller's random source and encodes them as tokens, login codes or user IDs,
 * and hashes tokens and codes with SHA-256. A failing source's error is passed on and nothing is
 * produced.
 */
#include "account/tokens.h"

#include <array>
#include <cstdint>
#include <vector>

#include "base/digest.h"
#include "base/format.h"

namespace korvane::account {

std::expected<std::string, base::Error> NewToken(const base::RandomSource& random, size_t bytes) {
  std::vector<uint8_t> raw(bytes);
  if (auto r = random(raw); !r) return std::unexpected(r.error());
  return base::Base64URLRaw(raw);
}

std::string TokenDigest(std::string_view token) { return base::HexLower(base::Sha256(token)); }

base::Sha256Digest CodeDigest(std::string_view email, std::string_view code) {
  std::string material(email);
  // The zero byte marks where the address ends; without it, an address ending in a digit could
  // give the same hash input as a shorter address with a longer code.
  material += '\0';
  material += code;
  return base::Sha256(material);
}

std::expected<std::string, base::Error> NewCode(const base::RandomSource& random) {
  // Values at or above the largest multiple of 10^6 are drawn again, so every code is equally likely.
  constexpr uint32_t kLimit = 4294000000u;
  for (;;) {
    std::array<uint8_t, 4> b{};
    if (auto r = random(b); !r) return std::unexpected(r.error());
    const uint32_t v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    // A draw of 1000042 gives "000042", padded to six digits; 4294000000 or more goes round for
    // four new bytes.
    if (v < kLimit) return base::Sprintf("%06u", v % 1000000u);
  }
}

std::expected<std::string, base::Error> NewUserID(const base::RandomSource& random) {
  std::array<uint8_t, 8> b{};
  if (auto r = random(b); !r) return std::unexpected(r.error());
  return base::HexLower(b);
}

}  // namespace korvane::account
