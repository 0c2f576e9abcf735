#pragma once
// The verdict on a path-MTU probe.

#include <optional>

#include "records/mtu_result.h"
#include "records/verdict.h"

namespace korvane::verdict {

// The verdict on a path-MTU result; none = no probe was made. Pure.
records::Verdict DecideMTU(const std::optional<records::MTUResult>& m);

}  // namespace korvane::verdict
