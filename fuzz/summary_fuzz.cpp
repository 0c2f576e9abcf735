// ParseSummary on arbitrary bytes: any 32 bytes are a Summary (it has no magic),
// and it re-marshals to the input's first 28 bytes (the rest is reserved).
// fuzz-max-len: 64

#include "frame_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  const std::span<const uint8_t> in(data, size);
  const auto summary = proto::ParseSummary(in);
  fuzz::Require(summary.has_value() == (size >= proto::kSummarySize));
  if (!summary) {
    fuzz::Require(Is(summary.error(), proto::ErrShort()));
    return 0;
  }
  const auto out = summary->Marshal();
  fuzz::Require(fuzz::SameBytes(out, in, 0, 28));
  fuzz::Require(fuzz::AllZero(std::span(out).subspan(28)));
  fuzz::Require(proto::ParseSummary(out) == *summary);
  return 0;
}
