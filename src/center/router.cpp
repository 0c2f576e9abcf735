/*
 * Keeps a table of routes and finds the one for a method and a decoded path. Patterns and request
 * paths are cut by the same splitSegments, so they compare segment by segment. SplitPath prepares
 * the segments that Find expects, and Find scans the table in order of registration, so the
 * earliest matching route wins.
 */
#include "center/router.h"

#include <algorithm>
#include <set>

#include <boost/url/parse.hpp>

namespace korvane::center {
namespace {

// The path must hold at least its leading "/", since substr throws when start lies past the end.
// "/r/abc" gives "r" and "abc"; "/docs/" gives "docs" and an empty segment, so it does not match
// "/docs".
std::vector<std::string> splitSegments(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 1;  // past the leading "/"
  for (;;) {
    const size_t slash = path.find('/', start);
    out.emplace_back(
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// A bare "{}" has no name to store a value under and counts as literal text.
bool isWildcard(const std::string& seg) { return seg.size() > 2 && seg.front() == '{' && seg.back() == '}'; }

bool matches(const Route& r, const std::vector<std::string>& segments) {
  if (r.segments.size() != segments.size()) return false;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (isWildcard(r.segments[i])) {
      if (segments[i].empty()) return false;
    } else if (r.segments[i] != segments[i]) {
      return false;
    }
  }
  return true;
}

bool answers(const Route& r, std::string_view method) {
  return r.method == method || (method == "HEAD" && r.method == "GET");
}

}  // namespace

void Router::Handle(std::string_view pattern, Handler handler, size_t bodyLimit) {
  const size_t space = pattern.find(' ');
  Route r;
  r.method = std::string(pattern.substr(0, space));
  r.segments = splitSegments(pattern.substr(space + 1));
  r.handler = std::move(handler);
  r.bodyLimit = bodyLimit;
  // Taken before the push, so the index is the route's own position; patterns_ grows in step to
  // keep both lists aligned.
  r.index = static_cast<int>(routes_.size());
  routes_.push_back(std::move(r));
  patterns_.emplace_back(pattern);
}

void Router::Stream(std::string_view pattern, Handler handler) {
  Handle(pattern, std::move(handler));
  // Relies on Handle having just appended the route at the back.
  routes_.back().stream = true;
}

Match Router::Find(std::string_view method, const std::vector<std::string>& segments) const {
  Match m;
  std::set<std::string> allowed;
  for (const Route& r : routes_) {
    if (!matches(r, segments)) continue;
    if (answers(r, method)) {
      // Points into routes_, so a Match must not be used after another route is added, which may
      // move the table.
      m.route = &r;
      for (size_t i = 0; i < segments.size(); ++i)
        if (isWildcard(r.segments[i]))
          m.params[r.segments[i].substr(1, r.segments[i].size() - 2)] = segments[i];
      return m;
    }
    // The path exists but not for this method. The scan goes on, as a later route may answer it;
    // otherwise the sorted set gives an Allow list without duplicates.
    allowed.insert(r.method);
    if (r.method == "GET") allowed.insert("HEAD");
  }
  m.status = allowed.empty() ? 404 : 405;
  for (const std::string& a : allowed) m.allow += (m.allow.empty() ? "" : ", ") + a;
  return m;
}

std::vector<std::string> Router::Patterns() const { return patterns_; }

bool SplitPath(std::string_view target, std::string& path, std::vector<std::string>& segments) {
  auto url = boost::urls::parse_origin_form(target);
  if (!url) return false;
  const auto encoded = url->encoded_path();
  if (encoded.empty() || encoded.front() != '/') return false;
  // Here an escaped slash does become a plain one: "/r/a%2Fb" gives the path "/r/a/b" but the
  // segments "r" and "a/b".
  path = url->path();
  segments.clear();
  // Split before decoding, so an encoded slash stays inside its segment.
  for (const std::string& raw : splitSegments(std::string_view(encoded.data(), encoded.size()))) {
    auto decoded = boost::urls::make_pct_string_view(raw);
    if (!decoded) return false;
    segments.push_back(decoded->decode());
  }
  return true;
}

}  // namespace korvane::center
