#pragma once
// The account as the web sees it: who is asking (bearer token or session
// cookie), the session cookie, the guard against cross-site posts, and the
// login page's target.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "account/records.h"
#include "center/exchange.h"

namespace korvane::center {

struct server;

inline constexpr std::string_view kSessionCookie = "kv_session";
inline constexpr auto kWebSessionLife = std::chrono::hours(24 * 30);
inline constexpr auto kClientSessionLife = std::chrono::hours(24 * 180);

struct currentSession {
  account::User user;
  std::string token;  // the token it was found by
};

// A "Bearer " header decides alone (a stale one means nobody, whatever the
// cookie says); otherwise the first kv_session cookie.
std::optional<currentSession> currentUser(const server& s, const Exchange& ex);
// The bearer token of the Authorization header, if it has one.
std::optional<std::string> bearerToken(const Exchange& ex);

void setSessionCookie(const server& s, Exchange& ex, const std::string& token);
// Same name, path and attributes, empty value, Max-Age 0.
void clearSessionCookie(const server& s, Exchange& ex);

// True when a browser on another site could have sent this request: its
// Origin is foreign, or (for JSON endpoints) its body is not declared JSON,
// which a plain cross-site form can never do. `formOK` admits the logout
// page's own urlencoded form.
bool crossSite(const server& s, const Exchange& ex, bool formOK = false);
// Answers the refusal of a cross-site request.
void refuseCrossSite(Exchange& ex);

// `next` when it is a local path ("/x", not "//x", without blanks, backslashes
// or control characters), else "/me".
std::string loginTarget(std::string_view next);
// The value of one query parameter of the request target, decoded.
std::string queryValue(const Exchange& ex, std::string_view name);
// The value of one field of an urlencoded form body, decoded.
std::string formValue(const Exchange& ex, std::string_view name);
// 303 See Other to a local path.
void redirect(Exchange& ex, const std::string& location);

}  // namespace korvane::center
