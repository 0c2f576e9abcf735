// Node records from arbitrary bytes: whatever decodes must serialise, and that
// text must decode again and serialise to the very same bytes; a node is online
// at the instant it was last seen and offline 90 seconds later, whatever the time.
// fuzz-max-len: 4096

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "report/node.h"
#include "roundtrip_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  using fuzz::Ensure;
  const auto node =
      fuzz::RequireStableRoundTrip<report::Node>(std::string_view(reinterpret_cast<const char*>(data), size));
  if (node) {
    Ensure(node->Online(node->LastSeen));
    Ensure(!node->Online(node->LastSeen.Add(report::kOnlineWindow)));
  }
  return 0;
}
