#pragma once
// Report identifiers "KV-YYYYMMDD-XXXXXX", private reports' secrets, and their randomness.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/random.h"
#include "base/time.h"

namespace korvane::report {

// A new ID for a report created at `t`, dated in the zone `t` carries. Three
// bytes come from `random`; when it fails, the low 24 bits of t's Unix
// nanoseconds stand in.
std::string NewID(const base::Time& t, const base::RandomSource& random);
// As above with the system's cryptographic source (base::SystemRandom).
std::string NewID(const base::Time& t);

// A private report's secret: 128 random bits as 32 lower-case hexadecimal
// digits; a failing source fails (a guessable secret is none).
inline constexpr size_t kSecretBytes = 16;
std::expected<std::string, base::Error> NewSecret(const base::RandomSource& random);
// Whether `given` is `secret`, compared in constant time; never for an empty secret.
bool SecretMatches(std::string_view given, std::string_view secret);

// A publish key the center keeps: 16 to 64 letters, digits, "-" or "_" (a
// client draws it as NewSecret does).
bool ValidPublishKey(std::string_view key);

}  // namespace korvane::report
