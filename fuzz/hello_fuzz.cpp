// ParseHello on arbitrary bytes: an accepted Hello re-marshals to the input's
// first 40 bytes (the last 8 are the cookie) and parses back to itself.
// fuzz-max-len: 128

#include "frame_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  const std::span<const uint8_t> in(data, size);
  const auto hello = fuzz::ParseChecked(proto::ParseHello, in, proto::kHelloSize);
  if (!hello) return 0;
  const auto out = hello->Marshal();
  fuzz::Require(fuzz::SameBytes(out, in, 0, proto::kHelloSize));
  fuzz::Require((hello->Cookie == 0) == fuzz::AllZero(in.subspan(32, proto::kCookieSize)));
  fuzz::Require(proto::ParseHello(out) == *hello);
  fuzz::Require(
      proto::UDPHello(in).has_value() ==
      (hello->TestID != 0 &&
       (size == proto::kHelloSize || (hello->Op == proto::kOpPing && hello->Flags == proto::kFlagMTUProbe))));
  fuzz::Require(proto::UDPHello(in.first(proto::kHelloSize), size) == proto::UDPHello(in));
  return 0;
}
