/*
 * Decides how to answer a request for a file without touching the file itself. planContent runs
 * the preconditions first, then parses, merges and checks the ranges, and returns a plan with the
 * status, the byte ranges and the header text. The condition helpers share a three-way result, so
 * a header that is absent or unusable is told apart from one that passed or failed. The date
 * functions convert between HTTP dates and base::Time, and the conditions rely on the parser.
 */
#include "center/serve_content.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace korvane::center {
namespace {

// none means the header has no say and the next rule may apply; yes and no are the outcomes of a
// condition that was evaluated.
enum class cond { none, yes, no };

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<int64_t> number(std::string_view s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be a number: empty input, trailing characters and overflow all fail.
  // from_chars accepts a minus sign, hence the check for negative values.
  if (ec != std::errc() || p != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

bool getOrHead(std::string_view m) { return m == "GET" || m == "HEAD"; }

// HTTP dates carry whole seconds. Comparing at that precision keeps a file changed at 10.7 s equal
// to the date 10 s that it was sent with.
int64_t seconds(const base::Time& t) { return t.UnixSeconds(); }

// Without an entity tag only "*" matches.
cond ifMatch(std::string_view h) {
  if (h.empty()) return cond::none;
  return trim(h) == "*" ? cond::yes : cond::no;
}

cond ifNoneMatch(std::string_view h) {
  if (h.empty()) return cond::none;
  // The file has no entity tag, so a listed tag can never match and the condition holds. Returning
  // yes rather than none matters: it makes planContent skip If-Modified-Since.
  return trim(h) == "*" ? cond::no : cond::yes;
}

cond ifUnmodifiedSince(std::string_view h, const base::Time& modified) {
  const auto t = ParseHTTPDate(h);
  if (h.empty() || modified.IsZero() || !t) return cond::none;
  return seconds(modified) <= seconds(*t) ? cond::yes : cond::no;
}

cond ifModifiedSince(const contentRequest& r, const base::Time& modified) {
  const auto t = ParseHTTPDate(r.ifModifiedSince);
  if (!getOrHead(r.method) || r.ifModifiedSince.empty() || modified.IsZero() || !t) return cond::none;
  return seconds(modified) <= seconds(*t) ? cond::no : cond::yes;
}

cond ifRange(const contentRequest& r, const base::Time& modified) {
  if (!getOrHead(r.method) || r.ifRange.empty()) return cond::none;
  const std::string_view h = trim(r.ifRange);
  if (h.starts_with('"') || h.starts_with("W/")) return cond::no;  // no entity tag to match
  const auto t = ParseHTTPDate(h);
  // Needs the exact second, not merely a date at or after the change: a part may be joined only to
  // the same version of the file.
  return t && !modified.IsZero() && seconds(*t) == seconds(modified) ? cond::yes : cond::no;
}

// "bytes=a-b, c-, -n"; false when the header does not parse; `overlapMissed`
// when some range starts past the end.
bool parseRanges(std::string_view h, int64_t size, std::vector<byteRange>& out, bool& overlapMissed) {
  if (!h.starts_with("bytes=")) return false;
  h.remove_prefix(6);
  while (!h.empty()) {
    const size_t comma = h.find(',');
    const std::string_view ra = trim(h.substr(0, comma));
    h = comma == std::string_view::npos ? std::string_view() : h.substr(comma + 1);
    // Empty list items are skipped, so "bytes=," parses but leaves no range.
    if (ra.empty()) continue;
    const size_t dash = ra.find('-');
    if (dash == std::string_view::npos) return false;
    const std::string_view first = trim(ra.substr(0, dash)), last = trim(ra.substr(dash + 1));
    if (first.empty()) {
      const auto n = number(last);
      if (!n) return false;
      // A suffix of zero bytes selects nothing.
      if (*n == 0 || size == 0) {
        overlapMissed = true;
        continue;
      }
      // A suffix longer than the file means all of it: "-500" of 100 bytes gives start 0 and
      // length 100.
      const int64_t len = std::min(*n, size);
      out.push_back({size - len, len});
      continue;
    }
    const auto start = number(first);
    if (!start) return false;
    // Not an error in the header: other ranges in the list may still be served, and planContent
    // answers 416 only when none is left.
    if (*start >= size) {
      overlapMissed = true;
      continue;
    }
    int64_t end = size - 1;
    if (!last.empty()) {
      const auto e = number(last);
      // A reversed range such as "9-5" makes the whole header invalid, while an end past the file
      // is just cut to its last byte.
      if (!e || *start > *e) return false;
      end = std::min(*e, size - 1);
    }
    // Both ends are inclusive, so "0-9" has length 10.
    out.push_back({*start, end - *start + 1});
  }
  return true;
}

// Sorted by start, overlapping or touching ranges joined: thousands of
// copies of one range are one part, not thousands.
std::vector<byteRange> merged(std::vector<byteRange> ranges) {
  // The loop compares each range with the last one kept, which is enough only when the starts are
  // in order.
  std::sort(ranges.begin(), ranges.end(),
            [](const byteRange& a, const byteRange& b) { return a.start < b.start; });
  std::vector<byteRange> out;
  for (const byteRange& r : ranges) {
    if (!out.empty() && r.start <= out.back().start + out.back().length) {
      byteRange& last = out.back();
      // The larger end wins, so a range inside the previous one does not shorten it: 0 to 99
      // followed by 10 to 14 keeps length 100. Touching ranges of lengths 10 and 5 become one of
      // 15.
      last.length = std::max(last.start + last.length, r.start + r.length) - last.start;
    } else {
      out.push_back(r);
    }
  }
  return out;
}

}  // namespace

contentPlan planContent(const contentRequest& req, int64_t size, const base::Time& modified) {
  contentPlan plan;
  cond c = ifMatch(req.ifMatch);
  // If-Unmodified-Since counts only when If-Match is absent.
  if (c == cond::none) c = ifUnmodifiedSince(req.ifUnmodifiedSince, modified);
  if (c == cond::no) return {412, {}, "", ""};
  switch (ifNoneMatch(req.ifNoneMatch)) {
    case cond::no:
      // A failed If-None-Match means "not modified" for a read, but a failed precondition for
      // other methods.
      return {getOrHead(req.method) ? 304 : 412, {}, "", ""};
    case cond::none:
      if (ifModifiedSince(req, modified) == cond::no) return {304, {}, "", ""};
      break;
    case cond::yes:
      break;
  }
  // A failed If-Range is no error: the range is dropped and the whole file goes out with 200.
  if (req.range.empty() || ifRange(req, modified) == cond::no) return plan;
  bool missed = false;
  if (!parseRanges(req.range, size, plan.ranges, missed)) return {416, {}, "", "invalid range"};
  if (plan.ranges.empty() && missed)
    return {416, {}, "bytes */" + std::to_string(size), "invalid range: failed to overlap"};
  // More ranges than any real client asks for: the whole file, as nginx does.
  if (plan.ranges.size() > kMaxRanges) {
    plan.ranges.clear();
    return plan;
  }
  plan.ranges = merged(std::move(plan.ranges));
  int64_t sum = 0;
  for (const byteRange& r : plan.ranges) sum += r.length;
  // Ranges asking for more than the file are answered with the whole file.
  if (plan.ranges.empty() || sum > size) {
    // A header that parsed to no range at all, such as "bytes=,", also ends here and gets the
    // default 200.
    plan.ranges.clear();
    return plan;
  }
  plan.status = 206;
  // Only a single range is described here; with several, contentRange stays empty. The last byte
  // is inclusive: start 0 and length 10 of 100 bytes give "bytes 0-9/100".
  if (plan.ranges.size() == 1) {
    const byteRange& r = plan.ranges.front();
    plan.contentRange = "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) +
                        "/" + std::to_string(size);
  }
  return plan;
}

std::string FormatHTTPDate(const base::Time& t) {
  const std::time_t secs = static_cast<std::time_t>(t.UnixSeconds());
  std::tm tm{};
  gmtime_r(&secs, &tm);
  // Fixed English names keep the output independent of the process locale, as strftime would not
  // be.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char out[64];
  std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

std::optional<base::Time> ParseHTTPDate(std::string_view text) {
  static constexpr const char* kLayouts[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                             "%a %b %e %H:%M:%S %Y"};
  const std::string s(text);
  for (const char* layout : kLayouts) {
    // Cleared for each layout, because a failed attempt may leave some fields set.
    std::tm tm{};
    const char* end = strptime(s.c_str(), layout, &tm);
    // Text left over after the layout rejects it, so a valid date followed by anything else is not
    // accepted.
    if (!end || *end != '\0') continue;
    // timegm reads the fields as UTC; mktime would shift them by the local time zone.
    return base::Time::FromUnix(timegm(&tm));
  }
  return std::nullopt;
}

}  // namespace korvane::center
