#pragma once
// What to answer for a file of known size and modification time, given the
// request's method, Range and conditional headers: the standard rules of HTTP
// (If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since, If-Range,
// byte ranges). Pure, so every rule is tested without sockets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"

namespace korvane::center {

struct contentRequest {
  std::string_view method;
  std::string_view range, ifRange;
  std::string_view ifMatch, ifNoneMatch;
  std::string_view ifModifiedSince, ifUnmodifiedSince;
};

struct byteRange {
  int64_t start = 0;
  int64_t length = 0;
};

struct contentPlan {
  int status = 200;               // 200, 206, 304, 412 or 416
  std::vector<byteRange> ranges;  // for 206: one, or several (multipart)
  std::string contentRange;       // "bytes 0-9/100", or "bytes */100" for 416
  std::string error;              // the text of a 416
};

// Ranges one request may ask for; past it the Range header is ignored.
inline constexpr size_t kMaxRanges = 32;

// Overlapping and touching ranges are merged (in order of their start).
contentPlan planContent(const contentRequest& req, int64_t size, const base::Time& modified);

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHTTPDate(const base::Time& t);
// The three date forms HTTP accepts (IMF-fixdate, RFC 850, asctime).
std::optional<base::Time> ParseHTTPDate(std::string_view text);

}  // namespace korvane::center
