// ParseAck on arbitrary bytes: the node ID stops at the first zero byte, an
// accepted Ack re-marshals to the input with the ID's tail zeroed, and its
// last 8 bytes are the cookie with the cookie status, else the time.
// fuzz-max-len: 128

#include "frame_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  const std::span<const uint8_t> in(data, size);
  const auto ack = fuzz::ParseChecked(proto::ParseAck, in, proto::kAckSize);
  if (!ack) return 0;
  const size_t idLen = ack->NodeID.size();
  fuzz::Require(idLen <= proto::kNodeIDSize);
  fuzz::Require(ack->NodeID.find('\0') == std::string::npos);
  fuzz::Require(idLen == proto::kNodeIDSize || in[8 + idLen] == 0);

  const auto out = ack->Marshal();
  fuzz::Require(fuzz::SameBytes(out, in, 0, 8 + idLen));
  fuzz::Require(fuzz::AllZero(std::span(out).subspan(8 + idLen, proto::kNodeIDSize - idLen)));
  fuzz::Require(fuzz::SameBytes(out, in, 40, proto::kAckSize));
  fuzz::Require(ack->Status == proto::kStatusCookie ? ack->ServerNanos == 0 : ack->Cookie == 0);
  fuzz::Require(proto::ParseAck(out) == *ack);
  return 0;
}
