// ParseUDPHeader on arbitrary datagrams: an accepted header written back with
// PutHeader into a copy of the datagram changes only the reserved bytes 6-7.
// fuzz-max-len: 2048

#include <vector>

#include "frame_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  const std::span<const uint8_t> in(data, size);
  const auto header = fuzz::ParseChecked(proto::ParseUDPHeader, in, proto::kUDPHeaderSize);
  if (!header) return 0;
  std::vector<uint8_t> out(in.begin(), in.end());
  header->PutHeader(out);
  fuzz::Require(fuzz::SameBytes(out, in, 0, 6));
  fuzz::Require(out[6] == 0 && out[7] == 0);
  fuzz::Require(fuzz::SameBytes(out, in, 8, size));
  fuzz::Require(proto::ParseUDPHeader(out) == *header);
  return 0;
}
