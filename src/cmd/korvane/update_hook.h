#pragma once
// Where the dispatcher meets the self-update: leftovers of an earlier update
// are removed at start, and measuring commands may hint at a newer release.

#include <functional>
#include <stop_token>

namespace korvane::cli {

void cleanupUpdate();
// Starts the background check; the returned function finishes it (prints the hint).
std::function<void()> startUpdateHint(std::stop_token ctx);

}  // namespace korvane::cli
