/*
 * Fills the response of an Exchange and works out who the client is and which origin the site
 * answers under. The JSON writers chain: writeJSONError builds the object, writeJSON serialises it
 * and writeJSONBody sets status, type and body. writeUnavailable logs the cause through the shared
 * limiter, sets Retry-After, then ends in the JSON or the text writer. The address and origin
 * functions consult the server's settings before they look at request headers.
 */
#include "center/respond.h"

#include "base/log.h"
#include "base/log_limiter.h"
#include "base/net_address.h"
#include "center/server.h"

namespace korvane::center {
namespace {

// Returns a view into the caller's text, which must outlive the result; only spaces and tabs are
// cut.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

void writeJSON(Exchange& ex, int status, const base::Json& value) {
  writeJSONBody(ex, status, base::DumpJsonHTML(value) + "\n");
}

void writeJSONBody(Exchange& ex, int status, std::string body) {
  ex.res.result(static_cast<unsigned>(status));
  ex.res.set(http::field::content_type, "application/json; charset=utf-8");
  ex.res.body() = std::move(body);
}

void writeJSONError(Exchange& ex, int status, std::string_view message) {
  base::Json j = base::Json::object();
  j["error"] = std::string(message);
  writeJSON(ex, status, j);
}

void writeText(Exchange& ex, int status, std::string_view text) {
  ex.res.result(static_cast<unsigned>(status));
  ex.res.set(http::field::content_type, "text/plain; charset=utf-8");
  ex.res.set("X-Content-Type-Options", "nosniff");
  ex.res.body() = std::string(text) + "\n";
}

void writeHTML(Exchange& ex, int status, std::string body) {
  ex.res.result(static_cast<unsigned>(status));
  ex.res.set(http::field::content_type, "text/html; charset=utf-8");
  ex.res.body() = std::move(body);
}

std::string FaultKind(std::string_view area, const base::Error& err) {
  std::string_view reason = err.Message();
  // Searching from the right drops every nested prefix, so failures that differ only in their path
  // share one kind. A text without ": " is kept whole.
  if (const size_t colon = reason.rfind(": "); colon != std::string_view::npos) reason.remove_prefix(colon + 2);
  return std::string(area) + ": " + std::string(reason);
}

void writeUnavailable(const server& s, Exchange& ex, std::string_view area, const base::Error& cause, bool json,
                      std::string_view message) {
  uint64_t held = 0;
  // Allow also fills held with the count of similar failures since the last logged one. Without a
  // limiter held stays 0 and each failure is logged plainly.
  if (!s.faultLog || s.faultLog->Allow(FaultKind(area, cause), &held)) {
    const std::string prefix = std::string(area) + ": ";
    // The area is not written twice: "report: disk full" stays as it is, while "disk full" becomes
    // "report: disk full".
    const std::string line = cause.Message().starts_with(prefix) ? cause.Message() : prefix + cause.Message();
    if (held == 0) {
      base::Log(line);
    } else {
      base::Logf("%s（上次记下之后同类故障又有 %llu 次）", line.c_str(), static_cast<unsigned long long>(held));
    }
  }
  ex.res.set(http::field::retry_after, std::to_string(kRetryAfterSeconds));
  if (json) return writeJSONError(ex, 503, message);
  writeText(ex, 503, message);
}

void noCache(Exchange& ex) {
  ex.res.set(http::field::cache_control, "no-store, no-cache, must-revalidate");
  ex.res.set(http::field::pragma, "no-cache");
}

std::string clientIP(const server& s, const Exchange& ex) {
  if (s.proxy) {
    // The trusted proxy appends the address it saw to the last header line;
    // every entry before that one was written by the client itself.
    std::string_view last;
    const auto [first, end] = ex.req.equal_range("X-Forwarded-For");
    for (auto f = first; f != end; ++f) last = std::string_view(f->value().data(), f->value().size());
    const size_t comma = last.rfind(',');
    const std::string_view entry =
        trimBlanks(comma == std::string_view::npos ? last : last.substr(comma + 1));
    // With "a, b" the entry is "b". A missing header or a blank last entry, as in "a, ", falls
    // through to the peer address.
    if (!entry.empty()) return base::UnmappedText(entry);
  }
  return ex.remoteHost;
}

std::string clientKey(const server& s, const Exchange& ex) { return base::LimitKey(clientIP(s, ex)); }

std::string configuredOrigin(const server& s) {
  std::string_view o = s.origin;
  while (!o.empty() && o.back() == '/') o.remove_suffix(1);
  return std::string(o);
}

std::string publicOrigin(const server& s, const Exchange& ex) {
  if (!s.origin.empty()) return configuredOrigin(s);
  const bool https = ex.tls || ex.Header("X-Forwarded-Proto") == "https";
  return std::string(https ? "https" : "http") + "://" + std::string(ex.Header("Host"));
}

// Judged by the public origin, so a configured https origin counts as secure even when this
// request itself arrived over plain HTTP.
bool secure(const server& s, const Exchange& ex) { return publicOrigin(s, ex).starts_with("https://"); }

}  // namespace korvane::center
