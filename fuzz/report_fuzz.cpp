// Report documents from arbitrary bytes: whatever decodes must serialise, and
// that text must decode again and serialise to the very same bytes; the
// report's operations hold their contracts on whatever decoded.
// fuzz-max-len: 16384

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "report/report.h"
#include "roundtrip_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  using fuzz::Ensure;
  const auto report = fuzz::RequireStableRoundTrip<report::Report>(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!report) return 0;
  Ensure((report->Target() == nullptr) == (!report->Tests || report->Tests->empty()));
  Ensure(report->ID.ends_with(report->Short()));
  const auto publishable = report->Publishable();
  Ensure(publishable || publishable.error().Message().starts_with("report: "));
  return 0;
}
