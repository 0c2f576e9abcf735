#pragma once
// The ICMP messages of ping and trace apart from any socket: the echo request
// we send and the parsers of the packets that come back.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace korvane::path {

// ICMP message types.
inline constexpr uint8_t kICMPEchoReply = 0;
inline constexpr uint8_t kICMPEchoRequest = 8;
inline constexpr uint8_t kICMPTimeExceeded = 11;

// The 16-byte echo request: type 8, checksum, identifier, sequence, "korvane!".
std::array<uint8_t, 16> echoRequest(uint16_t identifier, uint16_t sequence);

// True when `packet` (with or without a leading IPv4 header) is an echo reply
// carrying `sequence`. The identifier is not compared: a datagram socket's
// replies carry the kernel's identifier, not ours.
bool isEchoReply(std::span<const uint8_t> packet, uint16_t sequence);

struct TraceReply {
  uint8_t Type = 0;  // 0 echo reply, 11 time exceeded
  uint16_t Seq = 0;
  friend bool operator==(const TraceReply&, const TraceReply&) = default;
};
// The echo reply or time-exceeded message in a raw-socket packet (IPv4 header
// first) that answers one of our requests; nothing for any other packet.
std::optional<TraceReply> parseTraceReply(std::span<const uint8_t> packet, uint16_t identifier);

}  // namespace korvane::path
