/*
 * Builds a report ID from the date and six uppercase hex digits, which come from the random source
 * or, if that is empty or fails, from the clock.
 */
#include "report/id.h"

#include <array>
#include <cstdint>

#include "base/format.h"

namespace korvane::report {

std::string NewID(const base::Time& t, const base::RandomSource& random) {
  const std::string date = t.Format("%Y%m%d");
  std::array<uint8_t, 3> bytes{};
  if (random && random(bytes))
    return base::Sprintf("KV-%s-%02X%02X%02X", date.c_str(), bytes[0], bytes[1], bytes[2]);
  // The mask keeps the value within six digits.
  const auto low = static_cast<unsigned>(static_cast<uint64_t>(t.UnixNanos()) & 0xFFFFFF);
  return base::Sprintf("KV-%s-%06X", date.c_str(), low);
}

std::string NewID(const base::Time& t) { return NewID(t, base::SystemRandom()); }

}  // namespace korvane::report
