#pragma once
// The native test protocol's fixed-size frames (big-endian; every frame but
// Summary starts with "KRVN" and version 1).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"

namespace korvane::proto {

inline constexpr uint8_t kVersion = 1;
inline constexpr size_t kHelloSize = 40;
inline constexpr size_t kAckSize = 48;
inline constexpr size_t kUDPHeaderSize = 24;
inline constexpr size_t kSummarySize = 32;
inline constexpr size_t kNodeIDSize = 32;
// The return-routability cookie: a Hello carries it in its last 8 bytes, an
// Ack with status kStatusCookie in its last 8 (where the time goes otherwise).
inline constexpr size_t kCookieSize = 8;

// Operations (Hello.Op).
inline constexpr uint8_t kOpPing = 1;
inline constexpr uint8_t kOpDownload = 2;
inline constexpr uint8_t kOpUpload = 3;

// Status codes (Ack.Status).
inline constexpr uint8_t kStatusAccepted = 0;
inline constexpr uint8_t kStatusUnknownOp = 1;
inline constexpr uint8_t kStatusBusy = 2;
inline constexpr uint8_t kStatusNoDuration = 3;
// A UDP download from an address that has not yet shown it receives there:
// the Ack's cookie is to be echoed in a second Hello. A client that does not
// know this status reads it as a refusal.
inline constexpr uint8_t kStatusCookie = 4;

// Hello.Flags of a path-MTU probe (UDP only).
inline constexpr uint16_t kFlagMTUProbe = 0x9001;

// UDP datagram kinds (UDPHeader.Kind).
inline constexpr uint8_t kKindData = 1;
inline constexpr uint8_t kKindEnd = 2;
inline constexpr uint8_t kKindSummary = 3;

// "korvane: frame too short", "korvane: bad magic", "korvane: unsupported version".
const base::Error& ErrShort();
const base::Error& ErrMagic();
const base::Error& ErrVersion();

struct Hello {
  uint8_t Op = 0;
  uint16_t Flags = 0;
  uint32_t DurMs = 0;
  uint32_t RateKbps = 0;
  uint32_t PayloadSize = 0;
  uint32_t StreamIdx = 0;
  uint64_t TestID = 0;
  // The node's cookie echoed back (UDP); 0 when there is none yet.
  uint64_t Cookie = 0;

  std::array<uint8_t, kHelloSize> Marshal() const;
  bool operator==(const Hello&) const = default;
};
std::expected<Hello, base::Error> ParseHello(std::span<const uint8_t> bytes);
// The Hello a UDP datagram carries, if it is one: its first 40 bytes parse with a
// non-zero TestID and it is exactly 40 bytes long, or it is a path-MTU probe
// (Op ping, Flags 0x9001) padded to the size being tried. Any other datagram
// belongs to a running test.
std::optional<Hello> UDPHello(std::span<const uint8_t> datagram);
// The same for a datagram of `datagramSize` bytes of which only `head` was read.
std::optional<Hello> UDPHello(std::span<const uint8_t> head, size_t datagramSize);

struct Ack {
  uint8_t Status = 0;
  uint16_t ObservedPort = 0;
  std::string NodeID;  // at most 32 bytes travel
  // With status kStatusCookie the last 8 bytes carry Cookie instead: an Ack
  // stays 48 bytes, the size every client reads as one.
  int64_t ServerNanos = 0;
  uint64_t Cookie = 0;

  std::array<uint8_t, kAckSize> Marshal() const;
  bool operator==(const Ack&) const = default;
};
std::expected<Ack, base::Error> ParseAck(std::span<const uint8_t> bytes);

struct Summary {
  uint64_t Bytes = 0;
  uint64_t Packets = 0;
  uint64_t HighestSeq = 0;
  uint32_t DurMs = 0;

  std::array<uint8_t, kSummarySize> Marshal() const;
  bool operator==(const Summary&) const = default;
};
std::expected<Summary, base::Error> ParseSummary(std::span<const uint8_t> bytes);

struct UDPHeader {
  uint8_t Kind = 0;
  uint64_t Seq = 0;
  int64_t SentNanos = 0;

  // Writes the 24-byte header into the start of `datagram` (at least 24 bytes).
  void PutHeader(std::span<uint8_t> datagram) const;
  bool operator==(const UDPHeader&) const = default;
};
std::expected<UDPHeader, base::Error> ParseUDPHeader(std::span<const uint8_t> bytes);

}  // namespace korvane::proto
