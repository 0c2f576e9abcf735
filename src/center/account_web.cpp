/*
 * Works out who sent a request and screens what the request supplies before the pages use it. A
 * token is taken from the header or cookie, looked up through StoreCall and turned into a session,
 * nobody or an error. Cookies are written with shared attributes, and posts are checked by content
 * type and origin. The remaining helpers read decoded query or form values and keep redirect
 * targets local.
 */
#include "center/account_web.h"

#include <cctype>

#include <boost/url/parse.hpp>
#include <boost/url/parse_query.hpp>

#include "account/accounts.h"
#include "account/errors.h"
#include "base/text.h"
#include "center/header_value.h"
#include "center/respond.h"
#include "center/server.h"
#include "center/store_call.h"

namespace korvane::center {
namespace {

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && startsWithNoCase(a, b);
}

// Searches the Cookie fields in order and takes the first match. Only the first '=' separates name
// and value, so a value may contain more of them: "a=1; kv_session=x=y" yields "x=y".
std::optional<std::string> sessionCookie(const Exchange& ex) {
  const auto [first, last] = ex.req.equal_range(http::field::cookie);
  for (auto field = first; field != last; ++field) {
    for (std::string_view part :
         base::Split(std::string_view(field->value().data(), field->value().size()), ';')) {
      part = base::TrimSpace(part);
      const size_t eq = part.find('=');
      if (eq != std::string_view::npos && part.substr(0, eq) == kSessionCookie)
        return std::string(part.substr(eq + 1));
    }
  }
  return std::nullopt;
}

std::string cookieAttributes(const server& s, const Exchange& ex) {
  return std::string("; Path=/; HttpOnly; SameSite=Lax") + (secure(s, ex) ? "; Secure" : "");
}

}  // namespace

std::optional<std::string> bearerToken(const Exchange& ex) {
  const std::string_view auth = ex.Header("Authorization");
  if (!auth.starts_with("Bearer ")) return std::nullopt;
  return std::string(base::TrimSpace(auth.substr(7)));
}

std::expected<std::optional<account::User>, base::Error> tokenUser(std::expected<account::User, base::Error> found) {
  if (found) return std::move(*found);
  // Only this error means that the token signs in no one; any other stays an error, so an outage
  // does not look like a sign-out.
  if (base::Is(found.error(), account::ErrUnknownToken())) return std::nullopt;
  return std::unexpected(found.error());
}

boost::asio::awaitable<Asker> currentUser(const server& s, const Exchange& ex) {
  std::optional<std::string> token = bearerToken(ex);
  if (!token) token = sessionCookie(ex);
  // Without an account store everyone counts as signed out.
  if (!token || !s.acct) co_return std::nullopt;
  account::Accounts* acct = s.acct;
  // The token is copied because the original is moved into the session after the lookup.
  auto lookup = [acct, t = *token] { return acct->Lookup(t); };
  auto user = tokenUser(co_await StoreCall(s, FileWork::inPlace, account::ErrStorage(), std::move(lookup)));
  if (!user) co_return std::unexpected(user.error());
  if (!*user) co_return std::nullopt;
  co_return currentSession{std::move(**user), std::move(*token)};
}

void setSessionCookie(const server& s, Exchange& ex, const std::string& token) {
  // Max-Age is 30 days in seconds (30 * 86400), the same span as kWebSessionLife; change the two
  // together.
  ex.res.insert(http::field::set_cookie,
                std::string(kSessionCookie) + "=" + token + "; Max-Age=2592000" + cookieAttributes(s, ex));
}

void clearSessionCookie(const server& s, Exchange& ex) {
  ex.res.insert(http::field::set_cookie,
                std::string(kSessionCookie) + "=; Max-Age=0" + cookieAttributes(s, ex));
}

bool crossSite(const server& s, const Exchange& ex, bool formOK) {
  const std::string_view type = ex.Header("Content-Type");
  // A prefix match lets parameters such as "; charset=utf-8" follow the type.
  const bool json = startsWithNoCase(type, "application/json");
  const bool form = formOK && startsWithNoCase(type, "application/x-www-form-urlencoded");
  if (!json && !form) return true;
  const std::string_view origin = ex.Header("Origin");
  if (origin.empty()) return false;  // not a browser, or one that names no origin for same-site posts
  if (equalNoCase(origin, publicOrigin(s, ex))) return false;
  const size_t scheme = origin.find("://");
  // The fallback compares hosts without the scheme, so an https origin still matches when
  // publicOrigin differs. An origin without "://", such as "null", counts as foreign.
  return scheme == std::string_view::npos || !equalNoCase(origin.substr(scheme + 3), ex.Header("Host"));
}

void refuseCrossSite(Exchange& ex) { writeJSONError(ex, 403, "请求来源不被接受"); }

std::string loginTarget(std::string_view next) {
  // A browser reads a leading "//" as the start of another host, not as a path.
  if (!next.starts_with('/') || next.starts_with("//")) return "/me";
  // Browsers drop tabs and line breaks from a URL and read "\" as "/", so
  // "/<TAB>/evil" or "/\evil" would lead off the site; a blank or any other
  // control character has no place in a local path either.
  for (const char c : next) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == ' ' || c == '\\') return "/me";
  }
  return std::string(next);
}

std::string queryValue(const Exchange& ex, std::string_view name) {
  const auto target = std::string_view(ex.req.target().data(), ex.req.target().size());
  // An unparsable target, a missing parameter and an empty value all give an empty string, so
  // callers cannot tell them apart.
  auto u = boost::urls::parse_origin_form(target);
  if (!u) return "";
  auto params = u->params();
  auto it = params.find(name);
  return it == params.end() ? "" : std::string((*it).value);
}

std::string formValue(const Exchange& ex, std::string_view name) {
  auto encoded = boost::urls::parse_query(ex.req.body());
  if (!encoded) return "";
  boost::urls::encoding_opts form;
  // Forms write a blank as '+', so "a+b" must decode to "a b"; names are decoded the same way
  // before comparing.
  form.space_as_plus = true;
  for (const auto& field : *encoded)
    if (field.key.decode(form) == name) return field.value.decode(form);
  return "";
}

void redirect(Exchange& ex, const std::string& location) {
  // 303 makes the browser fetch the new location with GET, even after a post.
  ex.res.result(http::status::see_other);
  // If the location is refused as a header value, the redirect goes to the site root instead.
  if (!SetOutsideHeader(ex.res, "Location", location)) ex.res.set(http::field::location, "/");
}

}  // namespace korvane::center
