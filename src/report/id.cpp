/*
 * Makes report IDs and secrets from a random source handed in by the caller and checks secrets and
 * publish keys that come back; an ID falls back to the clock when the source fails, while a secret
 * passes the error on.
 */
#include "report/id.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/digest.h"
#include "base/format.h"

namespace korvane::report {

std::string NewID(const base::Time& t, const base::RandomSource& random) {
  const std::string date = t.Format("%Y%m%d");
  std::array<uint8_t, 3> bytes{};
  if (random && random(bytes))
    return base::Sprintf("KV-%s-%02X%02X%02X", date.c_str(), bytes[0], bytes[1], bytes[2]);
  // The mask keeps the suffix at six digits: nanoseconds ending in hex 0A1B2C3D leave 1B2C3D.
  const auto low = static_cast<unsigned>(static_cast<uint64_t>(t.UnixNanos()) & 0xFFFFFF);
  return base::Sprintf("KV-%s-%06X", date.c_str(), low);
}

std::string NewID(const base::Time& t) { return NewID(t, base::SystemRandom()); }

std::expected<std::string, base::Error> NewSecret(const base::RandomSource& random) {
  std::array<uint8_t, kSecretBytes> bytes{};
  if (auto r = random(bytes); !r) return std::unexpected(r.error());
  return base::HexLower(bytes);
}

bool SecretMatches(std::string_view given, std::string_view secret) {
  auto bytes = [](std::string_view s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  // The empty test has to stay: two empty strings compare equal, so a report without a secret
  // would otherwise match an empty `given`.
  return !secret.empty() && base::EqualConstantTime(bytes(given), bytes(secret));
}

bool ValidPublishKey(std::string_view key) {
  if (key.size() < 16 || key.size() > 64) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
}

}  // namespace korvane::report
