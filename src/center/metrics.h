#pragma once
// What the center counts for its metrics listener (--metrics-addr): requests
// by route pattern (a fixed set, never the raw path) and status with their
// latency, report posts, login codes, mail, the page cache and connections
// refused at the cap. A count is a relaxed atomic add where the thing
// happens; what the stores hold (reports, nodes online, the cache's size) is
// read when a scrape asks.

#include <chrono>
#include <string>
#include <vector>

#include "metrics/registry.h"

namespace korvane::center {

class HttpServer;
class Router;
struct Exchange;
struct server;

// How a report post ended.
enum class PostResult : uint8_t { Stored, Invalid, Limited, Failed };
enum class CodeResult : uint8_t { Sent, Limited };

struct Metrics {
  // The route label takes the router's patterns ("GET /r/{short}") and
  // "unmatched" for requests no route took.
  Metrics(metrics::Registry& r, const Router& router);
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // One request answered by route `route` (-1: none matched) with `status`.
  void Request(int route, unsigned status, std::chrono::nanoseconds took);
  // A report post answered with `status`.
  void Posted(unsigned status);
  void LoginCode(CodeResult r) { codes.At(r).Add(); }
  void Mailed(bool sent) { mails.At(sent ? 0 : 1).Add(); }

  const size_t routes;                // patterns; index `routes` is "unmatched"
  metrics::CounterFamily& requests;   // route, code
  metrics::HistogramFamily& latency;  // route
  metrics::CounterFamily& posts;      // PostResult
  metrics::CounterFamily& codes;      // CodeResult
  metrics::CounterFamily& mails;      // sent, failed
  metrics::Counter& pageHits;
  metrics::Counter& pageMisses;
  metrics::Counter& refused;  // connections refused at the cap
};

// Counts the post being answered on `ex` when it goes out of scope: one line
// at the top of the handler covers every way out of it.
class CountPost {
 public:
  CountPost(const server& s, const Exchange& ex) : s_(s), ex_(ex) {}
  CountPost(const CountPost&) = delete;
  CountPost& operator=(const CountPost&) = delete;
  ~CountPost();

 private:
  const server& s_;
  const Exchange& ex_;
};

// The readings of a running center: reports stored, nodes registered and
// online, the page cache's size and the open connections.
void AddCenterReadings(metrics::Registry& r, const server& s, const HttpServer& http);

}  // namespace korvane::center
