#pragma once
// Which build this program is: the version string, the build time and the
// one-line identity the version command prints. Computed once per run.

#include <string>
#include <string_view>

#include "base/time.h"

namespace korvane::buildinfo {

inline constexpr int kMajor = 0;
inline constexpr int kMinor = 12;

// "v0.12.<stamp>" for a release, "v0.12.<file time>-dev" or "v0.12.0-dev" otherwise.
const std::string& Version();
// The build time in UTC; the zero time when unknown.
base::Time Built();
// The build time in Beijing time as "2026-09-14 22:11"; empty when unknown.
const std::string& BuiltText();
// "<name> <version> linux/amd64", plus the Beijing build time when known.
std::string Line(std::string_view name);

}  // namespace korvane::buildinfo
