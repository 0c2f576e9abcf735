/*
 * Matches a connection's opening bytes against fixed prefixes and the RDP check, and returns the
 * first class that fits, or Unknown.
 */
#include "node/classify.h"

#include <algorithm>
#include <string_view>

#include "proto/rdp.h"

namespace korvane::node {
namespace {

// The length test comes first because std::equal is given no end for b and would read past a short
// one.
bool startsWith(std::span<const uint8_t> b, std::string_view s) {
  return b.size() >= s.size() && std::equal(s.begin(), s.end(), b.begin(),
                                            [](char c, uint8_t u) { return static_cast<uint8_t>(c) == u; });
}

}  // namespace

bool isHTTPMethod(std::span<const uint8_t> b) {
  for (std::string_view m : {"GET ", "HEAD", "POST", "PUT ", "OPTI"}) {
    if (startsWith(b, m)) return true;
  }
  return false;
}

ConnClass classify(std::span<const uint8_t> b) {
  if (startsWith(b, "KRVN")) return ConnClass::Native;
  // A TLS handshake record starts with type 0x16 and major version 0x03.
  if (b.size() >= 2 && b[0] == 0x16 && b[1] == 0x03) return ConnClass::TLS;
  if (proto::IsRDPConnectRequest(b)) return ConnClass::RDP;
  if (b.size() < 4) return ConnClass::Unknown;
  if (isHTTPMethod(b)) return ConnClass::HTTP;
  return ConnClass::Unknown;
}

}  // namespace korvane::node
