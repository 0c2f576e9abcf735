/*
 * Builds the web address of the node and fills in request headers. webBase puts a scheme before
 * webHostHeader, which relies on webAuthority, so URL and Host header agree on name and port.
 */
#include "measure/wrap_headers.h"

#include "base/format.h"
#include "measure/tls_client.h"

namespace korvane::measure {

std::string webAuthority(const std::string& scheme, const std::string& host, int port) {
  // A colon marks an IPv6 address, whose own colons would run into the port: "::1" with 8080 gives
  // "[::1]:8080". Pass it without brackets.
  const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if ((scheme == "http" && port == 80) || (scheme == "https" && port == 443)) return h;
  return h + ":" + std::to_string(port);
}

std::string webHostHeader(const Options& opts) {
  if (opts.TLS) return webAuthority("https", tlsServerName(*opts.TLS, opts.Host), opts.Port);
  return webAuthority("http", opts.Host, opts.Port);
}

std::string webBase(const Options& opts) {
  return std::string(opts.TLS ? "https" : "http") + "://" + webHostHeader(opts);
}

std::string testKey(uint64_t testID) {
  // The cast matches %llx where uint64_t is unsigned long; 31 gives "1f".
  return base::Sprintf("%llx", static_cast<unsigned long long>(testID));
}

// `origin` must have no trailing slash, since a path is appended to it.
void browserHeaders(WebRequest& req, const std::string& origin) {
  req.Headers.insert(req.Headers.end(), {
                                            {"User-Agent", kBrowserUserAgent},
                                            {"Accept", "*/*"},
                                            {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"},
                                            {"Accept-Encoding", "gzip, deflate"},
                                            {"Origin", origin},
                                            {"Referer", origin + "/kv/t80"},
                                            {"X-Korvane-Client", "korvane-web80"},
                                        });
}

void toolHeaders(WebRequest& req) {
  req.Headers.emplace_back("X-Korvane-Client", "korvane");
  // The body must be set before this runs, or the content type is missing.
  if (!req.Body.empty()) req.Headers.emplace_back("Content-Type", "application/octet-stream");
}

HeaderFunc headersFor(const Options& opts, const std::string& base) {
  if (opts.Headers == "tool") return toolHeaders;
  // Captured by value because the returned function can outlive `base`.
  return [base](WebRequest& req) { browserHeaders(req, base); };
}

}  // namespace korvane::measure
