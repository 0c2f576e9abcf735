#pragma once
// The HTTP server's limits, from the options and what the process may open.

#include "center/http_server.h"
#include "options.h"

namespace korvane::center {

// Raises the open-file limit to its hard maximum (as Go programs do at start),
// keeps the connection cap below it, and applies the test-only override of
// the progress window (KORVANE_TEST_PROGRESS_WINDOW_MS). Logs what it trims.
HttpLimits ServerLimits(const Options& o);

}  // namespace korvane::center
