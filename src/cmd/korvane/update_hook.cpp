#include "cmd/korvane/update_hook.h"

namespace korvane::cli {

// This build has no self-update yet: nothing to clean up and nothing to hint.
void cleanupUpdate() {}

std::function<void()> startUpdateHint(std::stop_token) { return {}; }

}  // namespace korvane::cli
