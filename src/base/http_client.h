#pragma once
// A small HTTP/1.1 client over plain TCP or TLS (OpenSSL's default trust
// store, which honours SSL_CERT_FILE), one request per connection. Requests
// end at the caller's deadline or cancellation, never on their own.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"

namespace korvane::base {

using HttpDeadline = std::chrono::steady_clock::time_point;
inline constexpr HttpDeadline kNoHttpDeadline = HttpDeadline::max();

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // http:// or https://
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  size_t maxBody = 8 << 20;  // a longer answer body is an error...
  bool cutBody = false;      // ...or, when set, cut there: the rest is left unread
  // When set, the answer's body goes here piece by piece instead of into the
  // response (large downloads); returning false stops reading there.
  std::function<bool(std::string_view)> bodySink;
  // 4 or 6: connect only to the host's addresses of that family; 0: any.
  int family = 0;
};

struct HttpResponse {
  int status = 0;
  std::string reason;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // "403 Forbidden": code and reason phrase.
  std::string Status() const;
  // The first header of that name (any case), or empty.
  std::string Header(std::string_view name) const;
};

// Runs the request on the caller's thread until it completes, the deadline
// passes ("http: deadline exceeded") or `stop` is requested ("http: canceled").
std::expected<HttpResponse, Error> HttpDo(const HttpRequest& req, std::stop_token stop = {},
                                          HttpDeadline deadline = kNoHttpDeadline);

// The same inside a coroutine: the awaiting coroutine's cancellation (for
// example the loser of an `||` race) ends the request.
boost::asio::awaitable<std::expected<HttpResponse, Error>> HttpDoAsync(
    HttpRequest req, HttpDeadline deadline = kNoHttpDeadline);

}  // namespace korvane::base
