#pragma once
// When the client sends a report again: which failures may pass, and how long
// it waits before the next attempt.

#include <chrono>
#include <optional>
#include <string_view>

namespace korvane::directory {

// Attempts at most in one run, the first included.
inline constexpr int kAttempts = 3;
// The longest Retry-After the client waits out; a center asking for longer
// gets the report later, from the unsent directory.
inline constexpr std::chrono::seconds kMaxRetryAfter{10};

// Whether a failure may pass: no answer at all (status 0), 408, 429 or 5xx.
bool MayPass(int status);

// The wait before attempt `attempt` (2, 3, …): the center's Retry-After
// (whole seconds) when it sent one, else 1 s doubling per attempt; nothing
// when the center asks for longer than kMaxRetryAfter.
std::optional<std::chrono::milliseconds> WaitBefore(int attempt, std::string_view retryAfter);

}  // namespace korvane::directory
