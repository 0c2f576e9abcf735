#pragma once
// The process's own standard metrics (resident and virtual memory, open and
// allowed descriptors, CPU time, start time), read from the kernel whenever
// the text is written.

#include <optional>
#include <string_view>

#include "metrics/registry.h"

namespace korvane::metrics {

void AddProcessMetrics(Registry& r);

// Pieces of the reading, for tests: the start time in ticks after boot (field
// 22 of /proc/<pid>/stat; the command name in field 2 may hold blanks and
// parentheses), and the number of open descriptors of this process.
std::optional<unsigned long long> StartTicks(std::string_view stat);
std::optional<int> OpenDescriptors();

}  // namespace korvane::metrics
