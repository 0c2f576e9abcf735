#pragma once
// Report identifiers "KV-YYYYMMDD-XXXXXX" and their randomness.

#include <string>

#include "base/random.h"
#include "base/time.h"

namespace korvane::report {

// A new ID for a report created at `t`, dated in the zone `t` carries. Three
// bytes come from `random`; when it fails, the low 24 bits of t's Unix
// nanoseconds stand in.
std::string NewID(const base::Time& t, const base::RandomSource& random);
// As above with the system's cryptographic source (base::SystemRandom).
std::string NewID(const base::Time& t);

}  // namespace korvane::report
