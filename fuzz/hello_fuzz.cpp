// ParseHello on arbitrary bytes: an accepted Hello re-marshals to the input's
// first 32 bytes (the rest is reserved) and parses back to itself.
// fuzz-max-len: 128

#include "frame_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  const std::span<const uint8_t> in(data, size);
  const auto hello = fuzz::ParseChecked(proto::ParseHello, in, proto::kHelloSize);
  if (!hello) return 0;
  const auto out = hello->Marshal();
  fuzz::Require(fuzz::SameBytes(out, in, 0, 32));
  fuzz::Require(fuzz::AllZero(std::span(out).subspan(32)));
  fuzz::Require(proto::ParseHello(out) == *hello);
  fuzz::Require(
      proto::UDPHello(in).has_value() ==
      (hello->TestID != 0 &&
       (size == proto::kHelloSize || (hello->Op == proto::kOpPing && hello->Flags == proto::kFlagMTUProbe))));
  fuzz::Require(proto::UDPHello(in.first(proto::kHelloSize), size) == proto::UDPHello(in));
  return 0;
}
