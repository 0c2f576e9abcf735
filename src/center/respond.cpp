/*
 * Fills the response held by the exchange and works out how the client and this server are
 * addressed. The write functions only set status, headers and body and send nothing themselves, so
 * a handler must return after an error answer or a later call would overwrite it. The JSON helpers
 * all end in writeJSONBody, which adds no newline of its own.
 */
#include "center/respond.h"

#include "base/net_address.h"
#include "center/server.h"

namespace korvane::center {
namespace {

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

void noCache(Exchange& ex) {
  ex.res.set(http::field::cache_control, "no-store, no-cache, must-revalidate");
  ex.res.set(http::field::pragma, "no-cache");
}

std::string clientIP(const server& s, const Exchange& ex) {
  if (s.proxy) {
    const std::string_view xff = ex.Header("X-Forwarded-For");
    // Takes the first entry: "a , b" is cut at the comma and trimmed to "a". Without a comma, find
    // returns npos and substr keeps the whole header.
    if (!xff.empty()) return base::UnmappedText(trimBlanks(xff.substr(0, xff.find(','))));
  }
  return ex.remoteHost;
}

std::string publicOrigin(const server& s, const Exchange& ex) {
  // A configured origin wins over anything in the request, so the links do not vary with the Host
  // header.
  if (!s.origin.empty()) {
    std::string_view o = s.origin;
    while (!o.empty() && o.back() == '/') o.remove_suffix(1);
    return std::string(o);
  }
  const bool https = ex.tls || ex.Header("X-Forwarded-Proto") == "https";
  return std::string(https ? "https" : "http") + "://" + std::string(ex.Header("Host"));
}

// Follows the public origin, not the connection: a configured https origin counts as secure even
// when the request arrived over plain HTTP.
bool secure(const server& s, const Exchange& ex) { return publicOrigin(s, ex).starts_with("https://"); }

}  // namespace korvane::center
