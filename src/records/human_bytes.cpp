/*
 * Formats a byte count in the largest unit that it reaches, testing from gigabytes down.
 */
#include "records/human_bytes.h"

#include "base/format.h"

namespace korvane::records {

std::string HumanBytes(int64_t n) {
  constexpr int64_t kKB = 1024;
  constexpr int64_t kMB = kKB * 1024;
  constexpr int64_t kGB = kMB * 1024;
  if (n >= kGB) return base::Sprintf("%.2f GB", static_cast<double>(n) / kGB);
  if (n >= kMB) return base::Sprintf("%.1f MB", static_cast<double>(n) / kMB);
  if (n < kKB) return base::Sprintf("%lld B", static_cast<long long>(n));
  // Just under a megabyte still prints here: 1048575 gives "1024.0 KB".
  return base::Sprintf("%.1f KB", static_cast<double>(n) / kKB);
}

}  // namespace korvane::records
