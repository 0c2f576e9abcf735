#pragma once
// Byte counts for people: powers of 1024 under the suffixes KB, MB and GB.

#include <cstdint>
#include <string>

namespace korvane::records {

// "1023 B", "1.0 KB", "1.0 MB", "1.00 GB"; negative counts print as bytes.
std::string HumanBytes(int64_t n);

}  // namespace korvane::records
