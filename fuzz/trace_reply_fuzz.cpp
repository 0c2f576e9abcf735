// parseTraceReply and parseTraceReply6 on arbitrary packets: the first two
// bytes are the identifier we probe with, the rest the packet a raw ICMP
// socket (or the message a raw ICMPv6 socket) handed over. Whatever they
// accept is an echo reply or a time-exceeded message of ours (inside a whole
// IPv4 header; quoting a whole IPv6 header and our echo request), and the
// same packet always gives the same answer.
// fuzz-max-len: 1500

#include <cstddef>
#include <cstdint>
#include <span>

#include "frame_checks.h"
#include "path/icmp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  if (size < 2) return 0;
  const uint16_t identifier = static_cast<uint16_t>(data[0] << 8 | data[1]);
  const std::span<const uint8_t> packet(data + 2, size - 2);
  const auto reply6 = path::parseTraceReply6(packet, identifier);
  fuzz::Require(path::parseTraceReply6(packet, identifier) == reply6);
  if (reply6) {
    fuzz::Require(packet.size() >= 8);
    if (reply6->Type == 0) {
      fuzz::Require(packet[0] == path::kICMP6EchoReply);
    } else {
      fuzz::Require(reply6->Type == 11 && packet[0] == path::kICMP6TimeExceeded &&
                    packet.size() >= 8 + 40 + 8);
      fuzz::Require(packet[8] >> 4 == 6 && packet[14] == 58 && packet[48] == path::kICMP6EchoRequest);
    }
  }
  const auto reply = path::parseTraceReply(packet, identifier);
  fuzz::Require(path::parseTraceReply(packet, identifier) == reply);
  if (!reply) return 0;
  fuzz::Require(reply->Type == 0 || reply->Type == 11);
  const size_t headerLen = (packet[0] & 0x0f) * 4u;
  fuzz::Require(packet[0] >> 4 == 4 && headerLen >= 20 && packet.size() >= headerLen + 8);
  fuzz::Require(packet[headerLen] == reply->Type);
  return 0;
}
