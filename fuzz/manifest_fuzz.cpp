// Parse on arbitrary envelopes under a fixed key: nothing unsigned gets
// through, and whatever parses has a 14-digit stamp and is offered only with
// plain names.
// The key's private half signed the seed "signed" and was thrown away.
// fuzz-max-len: 8192

#include "update/check.h"
#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  static const auto key =
      update::DecodeKey("7980242f6423abf3368a3633339fccc712d6d42a6816ad2629877546cbcee2d6");
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto m = update::Parse(doc, key);
  if (!m) return 0;
  if (!update::IsStamp(m->Stamp)) __builtin_trap();
  auto a = update::Choose(*m, "20200101000000", "cli", "http://c");
  if (a && *a && (!update::PlainName((*a)->File.Name) || !update::PlainName((*a)->File.Member)))
    __builtin_trap();
  return 0;
}
