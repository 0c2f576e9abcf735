#pragma once
// The center stamps reports in its own local zone.

#include "base/time.h"

namespace korvane::center {

// The same instant in the machine's local zone at that instant.
base::Time InLocalZone(const base::Time& t);

}  // namespace korvane::center
