#pragma once
// Telling a TCP connection's protocol from its first bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane::node {

enum class ConnClass : uint8_t { Unknown = 0, Native = 1, TLS = 2, HTTP = 3, RDP = 4 };
inline constexpr size_t kConnClasses = 5;

// The sniffer reads at most this many bytes and needs at least kSniffMin.
inline constexpr size_t kSniffMax = 40;
inline constexpr size_t kSniffMin = 6;

// The first bytes of a connection, handed on to whichever service gets it.
struct Sniffed {
  std::array<uint8_t, kSniffMax> Bytes{};
  size_t Len = 0;
  std::span<const uint8_t> View() const { return {Bytes.data(), Len}; }
};

bool isHTTPMethod(std::span<const uint8_t> b);
ConnClass classify(std::span<const uint8_t> b);

}  // namespace korvane::node
