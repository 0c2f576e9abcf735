// parseTraceReply on arbitrary packets: the first two bytes are the identifier
// we probe with, the rest the packet a raw ICMP socket handed over. Whatever it
// accepts is an echo reply or a time-exceeded message of ours inside a whole
// IPv4 header, and the same packet always gives the same answer.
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
  const auto reply = path::parseTraceReply(packet, identifier);
  fuzz::Require(path::parseTraceReply(packet, identifier) == reply);
  if (!reply) return 0;
  fuzz::Require(reply->Type == 0 || reply->Type == 11);
  const size_t headerLen = (packet[0] & 0x0f) * 4u;
  fuzz::Require(packet[0] >> 4 == 4 && headerLen >= 20 && packet.size() >= headerLen + 8);
  fuzz::Require(packet[headerLen] == reply->Type);
  return 0;
}
