#pragma once
// Conventions every handler shares: JSON and plain-text answers, cache
// headers, the client address and the public origin.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "center/exchange.h"

namespace korvane::center {

struct server;

// Compact JSON plus a newline, with <, > and & escaped.
void writeJSON(Exchange& ex, int status, const base::Json& value);
// An answer already serialised as writeJSON would (newline included).
void writeJSONBody(Exchange& ex, int status, std::string body);
// {"error": message}.
void writeJSONError(Exchange& ex, int status, std::string_view message);
// The text plus a newline as text/plain with nosniff: page errors and a few APIs.
void writeText(Exchange& ex, int status, std::string_view text);
void writeHTML(Exchange& ex, int status, std::string body);
void noCache(Exchange& ex);
// Seconds a client is asked to wait after a failure on the center's side.
inline constexpr int kRetryAfterSeconds = 5;
inline constexpr std::string_view kUnavailable = "中心暂时不可用，请稍后再试";
// 503 with Retry-After for a failure on the center's side (its database or
// disk, a full write queue, a random source that fails): `message` for the
// user, never a server detail. The cause goes to the log under `area`
// ("report", "account", "nodes") at most once a minute per kind
// (server::faultLog), so a failing disk does not fill the log as well.
void writeUnavailable(const server& s, Exchange& ex, std::string_view area, const base::Error& cause, bool json,
                      std::string_view message = kUnavailable);
// What a fault is logged under: the area and the last part of the error's
// text, the system's reason without the path ("report: No space left on device").
std::string FaultKind(std::string_view area, const base::Error& err);

// The address the trusted proxy appended (the rightmost X-Forwarded-For
// entry) when the proxy is trusted, else the peer address.
std::string clientIP(const server& s, const Exchange& ex);
// What per-client limits count by: the client address, an IPv6 one by its /64.
std::string clientKey(const server& s, const Exchange& ex);
// The configured origin (--origin) without trailing "/"; empty when unset.
// Links in mail come only from here: a Host header says what its sender wrote.
std::string configuredOrigin(const server& s);
// The configured origin without trailing "/", else scheme and Host of the request.
std::string publicOrigin(const server& s, const Exchange& ex);
bool secure(const server& s, const Exchange& ex);

}  // namespace korvane::center
