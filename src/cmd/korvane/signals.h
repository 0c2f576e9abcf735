#pragma once
// The run's cancellation: SIGINT and SIGTERM stop the returned token.

#include <stop_token>

namespace korvane::cli {

// Blocks both signals in every thread started from now on and hands them to
// one watcher thread: the first stops the token, a second ends the process.
// Call before any other thread starts.
std::stop_token StopOnSignals();

}  // namespace korvane::cli
