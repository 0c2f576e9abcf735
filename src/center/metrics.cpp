/*
 * Turns request outcomes into counter and histogram updates, and registers gauges that are
 * computed when read. The constructor creates the families with label values in a fixed order, and
 * later updates find a series by its position in that order, not by its text. Route indexes
 * therefore have to come from the same router the constructor was given. The gauges keep no copy
 * of the state: they query the server and the HTTP listener through references.
 */
#include "center/metrics.h"

#include <limits>

#include "center/exchange.h"
#include "center/http_server.h"
#include "center/router.h"
#include "center/server.h"

namespace korvane::center {
namespace {

constexpr unsigned kLowestCode = 100, kHighestCode = 599;

// "unmatched" goes last, so its index equals the number of patterns, the value the constructor
// keeps in `routes`. With 12 patterns, 0 to 11 are routes and 12 is "unmatched".
std::vector<std::string> routeValues(const Router& router) {
  auto values = router.Patterns();
  values.emplace_back("unmatched");
  return values;
}

// Every status code a response can carry, and "other" last (the index of anything outside).
std::vector<std::string> codeValues() {
  std::vector<std::string> values;
  for (unsigned c = kLowestCode; c <= kHighestCode; ++c) values.push_back(std::to_string(c));
  values.emplace_back("other");
  return values;
}

// Must mirror the order built by codeValues: 100 gives 0, 404 gives 304, 599 gives 499, and
// anything outside, such as 0 or 600, gives 500, the slot of "other".
size_t codeIndex(unsigned status) {
  return status >= kLowestCode && status <= kHighestCode ? status - kLowestCode
                                                         : kHighestCode - kLowestCode + 1;
}

const std::vector<double> kLatencyBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                            0.25,   0.5,   1,      2.5,   5,    10,    30};

}  // namespace

// The result lists follow the order of PostResult and CodeResult, and Mailed uses 0 for sent and 1
// for failed. Reordering one side alone would count under the wrong label.
Metrics::Metrics(metrics::Registry& r, const Router& router)
    : routes(router.Patterns().size()),
      requests(r.Counters("korvane_center_requests_total",
                          "HTTP requests answered, by route pattern and status code.",
                          {{"route", routeValues(router)}, {"code", codeValues()}}, metrics::Show::NonZero)),
      latency(r.Histograms("korvane_center_request_duration_seconds",
                           "Time a request's handler took (writing a held answer aside), by route pattern.",
                           kLatencyBounds, {{"route", routeValues(router)}}, metrics::Show::NonZero)),
      posts(r.Counters("korvane_center_report_posts_total", "Reports posted, by how the post ended.",
                       {{"result", {"stored", "invalid", "limited", "failed"}}})),
      codes(r.Counters("korvane_center_login_codes_total",
                       "Login codes sent by mail, and requests for one refused by a rate limit.",
                       {{"result", {"sent", "limited"}}})),
      mails(r.Counters("korvane_center_mails_total", "Mails handed to the mail service, by outcome.",
                       {{"result", {"sent", "failed"}}})),
      pageHits(r.Counter("korvane_center_page_cache_hits_total", "Report pages served from the page cache.")),
      pageMisses(r.Counter("korvane_center_page_cache_misses_total",
                           "Report pages looked up in the page cache and rendered afresh.")),
      refused(r.Counter("korvane_center_connections_refused_total",
                        "Connections refused because the connection cap was reached.")) {}

// A negative route selects the "unmatched" series; any other value is used as an index unchecked.
void Metrics::Request(int route, unsigned status, std::chrono::nanoseconds took) {
  const size_t r = route < 0 ? routes : static_cast<size_t>(route);
  requests.At(r, codeIndex(status)).Add();
  latency.At(r).Observe(took);
}

// Whatever matches no test stays Invalid, for example 400 or 413; 503 becomes Failed.
void Metrics::Posted(unsigned status) {
  PostResult r = PostResult::Invalid;
  if (status == 200) r = PostResult::Stored;
  if (status == 429) r = PostResult::Limited;
  if (status >= 500) r = PostResult::Failed;
  posts.At(r).Add();
}

// The status is read at destruction, so the exchange must outlive this object and the handler must
// have set its answer by then.
CountPost::~CountPost() {
  if (s_.metrics) s_.metrics->Posted(ex_.res.result_int());
}

// The callbacks capture `s` and `http` by reference, so both must outlive any reading of the
// registry.
void AddCenterReadings(metrics::Registry& r, const server& s, const HttpServer& http) {
  using metrics::Type;
  // NaN while the store cannot count: a scrape during a database outage
  // must not read as an empty store.
  r.Read(Type::Gauge, "korvane_center_reports", "Reports in the store (NaN while the store cannot count them).",
         [&s] {
           const auto n = s.store->Count();
           return n ? static_cast<double>(*n) : std::numeric_limits<double>::quiet_NaN();
         });
  r.Read(Type::Gauge, "korvane_center_nodes", "Nodes in the registry.",
         [&s] { return static_cast<double>(s.nodes->List().size()); });
  r.Read(Type::Gauge, "korvane_center_nodes_online", "Nodes whose last registration is under 90 seconds old.",
         [&s] {
           // Taken once, so one reading judges all nodes against the same instant.
           const auto now = s.now();
           double n = 0;
           for (const auto& node : s.nodes->List()) n += node.Online(now) ? 1 : 0;
           return n;
         });
  // Without a page cache both cache gauges read 0.
  r.Read(Type::Gauge, "korvane_center_page_cache_bytes", "Bytes the page cache holds.",
         [&s] { return s.pages ? static_cast<double>(s.pages->Bytes()) : 0.0; });
  r.Read(Type::Gauge, "korvane_center_page_cache_entries", "Pages the page cache holds.",
         [&s] { return s.pages ? static_cast<double>(s.pages->Entries()) : 0.0; });
  // Counts admitted sessions only; a refused connection still being answered is not included.
  r.Read(Type::Gauge, "korvane_center_connections", "Connections open on the public listener.",
         [&http] { return static_cast<double>(http.Connections()); });
}

}  // namespace korvane::center
