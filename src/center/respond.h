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
// 503 with Retry-After for a failure on the center's side (its database or
// disk), logged with its cause; the answer names no server detail.
void writeUnavailable(Exchange& ex, const base::Error& cause, bool json);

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
