// Extract on arbitrary archives: the first byte picks zip or tar.gz. What is
// taken out is exactly what reached the sink, and never more than the cap.
// fuzz-max-len: 65536

#include "update/extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  if (size == 0) return 0;
  const std::string_view archive(reinterpret_cast<const char*>(data) + 1, size - 1);
  int64_t seen = 0;
  auto n = update::Extract(archive, (data[0] & 1) ? "r.zip" : "r.tar.gz", "korvane",
                           [&seen](std::string_view piece) -> std::expected<void, base::Error> {
                             seen += static_cast<int64_t>(piece.size());
                             return {};
                           });
  if (n && (*n != seen || *n > update::kMaxSize)) __builtin_trap();
  if (seen > update::kMaxSize) __builtin_trap();
  return 0;
}
