/*
 * Builds the 16-byte echo requests for IPv4 and IPv6 and recognizes the packets that answer them,
 * working on bytes alone and keeping no state between calls. The reply checks compare just the
 * sequence, while the trace parsers also demand the identifier. For a time-exceeded message they
 * dig out the quoted request and take both numbers from there, so either kind of answer ends as
 * the same TraceReply. Lengths are checked before fields are read.
 */
#include "path/icmp_packet.h"

#include <cstddef>
#include <cstring>

namespace korvane::path {
namespace {

constexpr size_t kICMPHeader = 8;
constexpr size_t kIPv6Header = 40;
constexpr uint8_t kNextICMPv6 = 58;

// The Internet checksum: the complement of the one's complement sum of big-endian 16-bit words.
// The packet's checksum field must be 0 while it is computed.
uint16_t checksum(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) sum += uint32_t{bytes[i]} << 8 | bytes[i + 1];
  // An odd last byte counts as the high half of a word padded with 0.
  if (bytes.size() % 2 == 1) sum += uint32_t{bytes.back()} << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// The caller must have checked that `p` holds at least at + 2 bytes.
uint16_t be16(std::span<const uint8_t> p, size_t at) { return static_cast<uint16_t>(p[at] << 8 | p[at + 1]); }

// The bytes after an IPv4 header at the start of `p`; nothing when `p` holds
// no whole IPv4 header.
std::optional<std::span<const uint8_t>> afterIPv4(std::span<const uint8_t> p) {
  if (p.size() < 20 || p[0] >> 4 != 4) return std::nullopt;
  // The low four bits give the header length in 32-bit words: 0x45 means 20 bytes, 0x46 means 24
  // with options. Values below 5 are invalid.
  const size_t ihl = static_cast<size_t>(p[0] & 0x0f) * 4;
  if (ihl < 20 || ihl > p.size()) return std::nullopt;
  return p.subspan(ihl);
}

}  // namespace

std::array<uint8_t, 16> echoRequest(uint16_t identifier, uint16_t sequence) {
  std::array<uint8_t, 16> p{8,
                            0,
                            0,
                            0,
                            static_cast<uint8_t>(identifier >> 8),
                            static_cast<uint8_t>(identifier),
                            static_cast<uint8_t>(sequence >> 8),
                            static_cast<uint8_t>(sequence)};
  std::memcpy(p.data() + 8, "korvane!", 8);
  // For identifier 1 and sequence 2 the words add up to 0x1AC77, which folds to 0xAC78; the
  // complement 0x5387 is stored as 0x53, 0x87.
  const uint16_t sum = checksum(p);
  p[2] = static_cast<uint8_t>(sum >> 8);
  p[3] = static_cast<uint8_t>(sum);
  return p;
}

bool isEchoReply(std::span<const uint8_t> packet, uint16_t sequence) {
  // A bare echo reply starts with type 0, so a leading 4 in the high bits cannot be mistaken for
  // one.
  if (packet.size() >= 20 && packet[0] >> 4 == 4) {
    const size_t ihl = static_cast<size_t>(packet[0] & 0x0f) * 4;
    if (ihl < 20 || ihl > packet.size()) return false;
    packet = packet.subspan(ihl);
  }
  if (packet.size() < 8 || packet[0] != 0) return false;
  return (uint16_t{packet[6]} << 8 | packet[7]) == sequence;
}

std::optional<TraceReply> parseTraceReply(std::span<const uint8_t> packet, uint16_t identifier) {
  const auto icmp = afterIPv4(packet);
  if (!icmp || icmp->size() < kICMPHeader) return std::nullopt;
  const uint8_t type = (*icmp)[0];
  if (type == kICMPEchoReply) {
    if (be16(*icmp, 4) != identifier) return std::nullopt;
    return TraceReply{kICMPEchoReply, be16(*icmp, 6)};
  }
  if (type != kICMPTimeExceeded) return std::nullopt;
  // The router quotes the expired packet: its IPv4 header and our echo request's first 8 bytes.
  const auto quoted = afterIPv4(icmp->subspan(kICMPHeader));
  // With headers free of options the shortest packet accepted here has 20 + 8 + 20 + 8 = 56 bytes.
  if (!quoted || quoted->size() < kICMPHeader || (*quoted)[0] != kICMPEchoRequest) return std::nullopt;
  if (be16(*quoted, 4) != identifier) return std::nullopt;
  // The sequence comes from the quoted request, as the time-exceeded header carries none.
  return TraceReply{kICMPTimeExceeded, be16(*quoted, 6)};
}

std::array<uint8_t, 16> echoRequest6(uint16_t identifier, uint16_t sequence) {
  std::array<uint8_t, 16> p{kICMP6EchoRequest,
                            0,
                            0,
                            0,
                            static_cast<uint8_t>(identifier >> 8),
                            static_cast<uint8_t>(identifier),
                            static_cast<uint8_t>(sequence >> 8),
                            static_cast<uint8_t>(sequence)};
  std::memcpy(p.data() + 8, "korvane!", 8);
  return p;
}

bool isEchoReply6(std::span<const uint8_t> message, uint16_t sequence) {
  return message.size() >= kICMPHeader && message[0] == kICMP6EchoReply && be16(message, 6) == sequence;
}

std::optional<TraceReply> parseTraceReply6(std::span<const uint8_t> message, uint16_t identifier) {
  if (message.size() < kICMPHeader) return std::nullopt;
  if (message[0] == kICMP6EchoReply) {
    if (be16(message, 4) != identifier) return std::nullopt;
    // Type 129 is reported as the IPv4 value 0.
    return TraceReply{kICMPEchoReply, be16(message, 6)};
  }
  if (message[0] != kICMP6TimeExceeded) return std::nullopt;
  // The router quotes the expired packet: its IPv6 header (our requests carry
  // no extension headers, so ICMPv6 follows at once) and our echo request.
  const auto quoted = message.subspan(kICMPHeader);
  // Needs 40 + 8 quoted bytes; byte 6 of the IPv6 header names the protocol that follows.
  if (quoted.size() < kIPv6Header + kICMPHeader || quoted[0] >> 4 != 6 || quoted[6] != kNextICMPv6)
    return std::nullopt;
  const auto echo = quoted.subspan(kIPv6Header);
  if (echo[0] != kICMP6EchoRequest || be16(echo, 4) != identifier) return std::nullopt;
  return TraceReply{kICMPTimeExceeded, be16(echo, 6)};
}

}  // namespace korvane::path
