#pragma once
// The ICMP and ICMPv6 messages of ping and trace apart from any socket: the
// echo requests we send and the parsers of the packets that come back. A raw
// ICMP socket hands over the IPv4 header; an ICMPv6 socket, raw or datagram,
// the message alone.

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

// ICMPv6 message types.
inline constexpr uint8_t kICMP6TimeExceeded = 3;
inline constexpr uint8_t kICMP6EchoRequest = 128;
inline constexpr uint8_t kICMP6EchoReply = 129;

// The 16-byte ICMPv6 echo request: type 128, identifier, sequence, "korvane!".
// The checksum field stays 0: it covers the IPv6 addresses, and the kernel
// fills it in on both socket kinds.
std::array<uint8_t, 16> echoRequest6(uint16_t identifier, uint16_t sequence);

// True when `message` is an ICMPv6 echo reply carrying `sequence` (the
// identifier is not compared, as for IPv4).
bool isEchoReply6(std::span<const uint8_t> message, uint16_t sequence);

// The echo reply or time-exceeded message that answers one of our requests:
// a reply carrying `identifier`, or a time exceeded quoting an IPv6 header
// and our echo request. TraceReply's Type is the IPv4 one (0 or 11), so the
// trace reads both families alike. Nothing for any other message.
std::optional<TraceReply> parseTraceReply6(std::span<const uint8_t> message, uint16_t identifier);

}  // namespace korvane::path
