#pragma once
// What an HTTP-wrapped test puts on the wire besides its bytes: the node's web
// address, the test key and the two request-header sets, browser-like and
// client-like, that tell a line reading requests apart.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "measure/options.h"

namespace korvane::measure {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request to the node's web front; Host and Content-Length are added when sent.
struct WebRequest {
  std::string Method;  // "GET" or "POST"
  std::string Target;  // path and query, "/kv/up?t=1f"
  HeaderList Headers;
  std::span<const uint8_t> Body;  // sent as it is, never copied
};

// Sets the headers of one mode on a request.
using HeaderFunc = std::function<void(WebRequest&)>;

inline constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/140.0.0.0 Safari/537.36";

// "host" for http on 80 and https on 443, else "host:port"; an IPv6 host in brackets.
std::string webAuthority(const std::string& scheme, const std::string& host, int port);
// "https://<server name>[:port]" with TLS (the dialled host when no name is
// set), else "http://<host>[:port]".
std::string webBase(const Options& opts);
// The authority alone, for the Host header.
std::string webHostHeader(const Options& opts);
// TestID in lower-case hexadecimal without leading zeros.
std::string testKey(uint64_t testID);

// A page of the node's own origin: UA, Accept*, Origin, Referer and the web
// client's X-Korvane-Client.
void browserHeaders(WebRequest& req, const std::string& origin);
// A plain client: X-Korvane-Client "korvane", and a content type when there is a body.
void toolHeaders(WebRequest& req);
// The set Options.Headers selects: "tool", else browser-like for `base`.
HeaderFunc headersFor(const Options& opts, const std::string& base);

}  // namespace korvane::measure
