#pragma once
// A failure on the center's side (a disk that cannot write, a full write
// queue, a random source that fails): 503 with Retry-After and a message for
// the user, never a server path; the cause goes to the log, at most once a
// minute per kind, so a full disk does not fill the log as well.

#include <string>
#include <string_view>

#include "base/error.h"
#include "center/exchange.h"

namespace korvane::center {

struct server;

// Seconds a client is asked to wait before trying again.
inline constexpr int kRetryAfterSeconds = 5;

enum class FailedAs { json, text };

// `area` names what failed in the log ("report", "account", "nodes").
void centerFailed(const server& s, Exchange& ex, std::string_view area, const base::Error& err,
                  std::string_view message, FailedAs as = FailedAs::json);

// What a fault is logged under: the area and the last part of the error's
// text, the system's reason without the path ("report: No space left on device").
std::string FaultKind(std::string_view area, const base::Error& err);

}  // namespace korvane::center
