#pragma once
// The account as the web sees it: who is asking (bearer token or session
// cookie), the session cookie, the guard against cross-site posts, and the
// login page's target.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "account/records.h"
#include "base/error.h"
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

// Who is asking: a session, nobody (nullopt), or the failure that kept the
// store from telling, which is never taken for signed out: the caller
// answers 503 for it.
using Asker = std::expected<std::optional<currentSession>, base::Error>;

// A "Bearer " header decides alone (a stale one means nobody, whatever the
// cookie says); otherwise the first kv_session cookie.
boost::asio::awaitable<Asker> currentUser(const server& s, const Exchange& ex);
// A store's answer for a token (Lookup, PeekHandoff, RedeemHandoff): the
// user, nobody (the token signs in no one), or the store's failure.
std::expected<std::optional<account::User>, base::Error> tokenUser(std::expected<account::User, base::Error> found);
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
