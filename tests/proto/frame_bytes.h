#pragma once
// A marshalled frame as a byte vector, for comparing and corrupting it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane::proto {

template <size_t N>
std::vector<uint8_t> BytesOf(const std::array<uint8_t, N>& a) {
  return {a.begin(), a.end()};
}

}  // namespace korvane::proto
