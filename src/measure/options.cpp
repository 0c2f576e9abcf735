/*
 * Completes a test's options, formats its address and draws test identifiers.
 */
#include "measure/options.h"

#include <array>

#include "base/random.h"

namespace korvane::measure {

void Options::applyDefaults() {
  if (Proto.empty()) Proto = "tcp";
  if (Dir.empty()) Dir = "down";
  if (Streams < 1) Streams = 1;
  if (Dur <= base::Duration::zero()) Dur = kDefaultDur;
  if (Timeout <= base::Duration::zero()) Timeout = kDefaultTimeout;
  // Depends on Proto being filled in above. Unpaced TCP gets 1 MiB writes, while TCP with a rate
  // cap gets 128 KiB.
  if (Payload < 1) {
    if (Proto == "udp") Payload = kDefaultPayloadUDP;
    else Payload = RateKbps == 0 ? kUnpacedPayloadTCP : kDefaultPayloadTCP;
  }
  if (TestID == 0) TestID = NewTestID();
  if (QueueWait == base::Duration::zero()) QueueWait = kDefaultQueueWait;
}

std::string Options::addr() const {
  // A colon marks an IPv6 literal, which needs brackets to keep the port apart.
  const std::string host = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  return host + ":" + std::to_string(Port);
}

uint64_t NewTestID() {
  std::array<uint8_t, 8> bytes{};
  if (!base::RandomBytes(bytes)) {
    return static_cast<uint64_t>(base::Time::Now().UnixNanos());
  }
  uint64_t id = 0;
  for (uint8_t b : bytes) id = id << 8 | b;
  // Zero would read as unset in applyDefaults.
  return id | 1;
}

}  // namespace korvane::measure
