#pragma once
// Invariants the frame fuzz targets share. A broken invariant traps, which
// libFuzzer reports as a crash with the input that caused it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "proto/frames.h"

namespace korvane::fuzz {

inline void Require(bool ok) {
  if (!ok) __builtin_trap();
}

// A refused frame names the first rule it broke: size, then magic, then version.
inline void RequireFrameError(const base::Error& err, std::span<const uint8_t> in, size_t frameSize) {
  static constexpr uint8_t kMagic[] = {'K', 'R', 'V', 'N'};
  if (in.size() < frameSize) return Require(Is(err, proto::ErrShort()));
  if (!std::equal(std::begin(kMagic), std::end(kMagic), in.begin()))
    return Require(Is(err, proto::ErrMagic()));
  Require(in[4] != proto::kVersion && Is(err, proto::ErrVersion()));
}

// Parses `in` with a frame parser; a refusal is checked against the rules above
// and gives nullopt.
template <typename Parse>
auto ParseChecked(Parse parse, std::span<const uint8_t> in, size_t frameSize)
    -> std::optional<typename decltype(parse(in))::value_type> {
  auto frame = parse(in);
  if (!frame) {
    RequireFrameError(frame.error(), in, frameSize);
    return std::nullopt;
  }
  return *std::move(frame);
}

// The bytes of `out` in [from, to) equal those of `in`.
inline bool SameBytes(std::span<const uint8_t> out, std::span<const uint8_t> in, size_t from, size_t to) {
  return std::equal(out.begin() + from, out.begin() + to, in.begin() + from);
}

inline bool AllZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace korvane::fuzz
