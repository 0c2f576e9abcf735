/*
 * Answers questions about a report without changing it; Publishable returns the first problem it
 * meets, looking at the tests' ports before the schema.
 */
#include "report/report.h"

#include "base/format.h"
#include "base/quote.h"

namespace korvane::report {

std::string Report::Short() const {
  const size_t dash = ID.rfind('-');
  // "KV-1-0A1B2C" gives "0A1B2C"; an ID without a dash is its own key.
  return dash == std::string::npos ? ID : ID.substr(dash + 1);
}

const records::Result* Report::Target() const& {
  if (!Tests || Tests->empty()) return nullptr;
  for (const records::Result& test : *Tests) {
    if (test.Dir != "probe") return &test;
  }
  // Only probes are left here, and the list is not empty, so front() is valid.
  return &Tests->front();
}

Report Report::Shareable() const {
  Report copy = *this;
  copy.Owner.clear();
  copy.Secret.clear();
  copy.PublishKey.clear();
  return copy;
}

std::expected<void, base::Error> Report::Publishable() const {
  if (Tests) {
    for (const records::Result& test : *Tests) {
      if (test.PortMismatch())
        return std::unexpected(base::Error(
            base::Sprintf("report: 端口 %d 的测量实际落在 %d 上，拒绝发布", test.Port, test.ObservedPort)));
    }
  }
  if (Schema != kSchema)
    return std::unexpected(base::Error(base::Sprintf("report: 未知 schema %s", base::Quote(Schema).c_str())));
  return {};
}

}  // namespace korvane::report
