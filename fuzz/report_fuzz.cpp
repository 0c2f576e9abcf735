// Report documents from arbitrary bytes: whatever decodes must serialise, and
// that text must decode again and serialise to the very same bytes; the
// report's operations hold their contracts on whatever decoded. A posted
// report keeps within its bounds whatever was sent.
// fuzz-max-len: 16384

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "base/text.h"
#include "report/bounds.h"
#include "report/report.h"
#include "roundtrip_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  using fuzz::Ensure;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto posted = report::DecodePosted(text)) {
    for (const std::string* s : {&posted->ID, &posted->Title, &posted->Node.ID, &posted->Verdict.Title})
      Ensure(s->size() <= report::kIndexTextLimit && base::CutUTF8(*s, s->size()) == *s);
    Ensure(posted->Verdict.Detail.size() <= report::kTextLimit);
    Ensure(!posted->Tests || posted->Tests->size() <= report::kMaxTests);
  }
  const auto report = fuzz::RequireStableRoundTrip<report::Report>(text);
  if (!report) return 0;
  Ensure((report->Target() == nullptr) == (!report->Tests || report->Tests->empty()));
  Ensure(report->ID.ends_with(report->Short()));
  const auto publishable = report->Publishable();
  Ensure(publishable || publishable.error().Message().starts_with("report: "));
  return 0;
}
