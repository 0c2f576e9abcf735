#pragma once
// Method-and-path routes with one-segment wildcards: "GET /r/{short}".
// A GET route also answers HEAD; "/" matches only the bare root.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "center/exchange.h"

namespace korvane::center {

inline constexpr size_t kDefaultBodyLimit = 1 << 20;

struct Route {
  std::string method;
  std::vector<std::string> segments;  // "{name}" for a wildcard
  Handler handler;
  size_t bodyLimit = kDefaultBodyLimit;
  bool stream = false;  // the handler reads and writes the body itself through Exchange::body
  int index = 0;        // its place in the table, and in Patterns()
};

struct Match {
  const Route* route = nullptr;  // null: see status
  int status = 0;                // 404, or 405 with allow set
  std::string allow;             // "GET, HEAD"
  std::map<std::string, std::string, std::less<>> params;
};

class Router {
 public:
  // `pattern` is "METHOD /path/{name}".
  void Handle(std::string_view pattern, Handler handler, size_t bodyLimit = kDefaultBodyLimit);
  // A route whose body is not read before dispatch (see BodyStream).
  void Stream(std::string_view pattern, Handler handler);
  // `segments` are the decoded segments of the path ("/" gives one empty segment).
  Match Find(std::string_view method, const std::vector<std::string>& segments) const;
  // Every route's pattern as given, in the order of the routes' indexes.
  std::vector<std::string> Patterns() const;

 private:
  std::vector<Route> routes_;
  std::vector<std::string> patterns_;
};

// Splits a request target's path into decoded segments; false for a target
// that is not a path or holds a bad escape.
bool SplitPath(std::string_view target, std::string& path, std::vector<std::string>& segments);

}  // namespace korvane::center
