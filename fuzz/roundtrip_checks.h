#pragma once
// The round-trip invariant the JSON document fuzz targets share.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"

namespace korvane::fuzz {

// A broken invariant traps, which libFuzzer reports with the input.
inline void Ensure(bool ok) {
  if (!ok) __builtin_trap();
}

// Decodes `text` as a T; on success the serialised form must decode again and
// serialise to identical text. Returns the first decode for further checks.
template <class T>
std::optional<T> RequireStableRoundTrip(std::string_view text) {
  auto first = base::DecodeJson<T>(text);
  if (!first) return std::nullopt;
  const std::string once = base::DumpJson(ToJson(*first));
  auto second = base::DecodeJson<T>(once);
  Ensure(second.has_value());
  Ensure(base::DumpJson(ToJson(*second)) == once);
  return std::move(*first);
}

}  // namespace korvane::fuzz
