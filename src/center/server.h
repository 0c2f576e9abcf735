#pragma once
// The record every handler shares, built once at start and never changed
// afterwards (the stores inside do their own locking).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/random.h"
#include "base/time.h"
#include "center/page_cache.h"
#include "center/templates.h"
#include "report/nodes.h"
#include "report/reports.h"

namespace boost::asio {
class thread_pool;
}

namespace korvane::account {
class Accounts;
}
namespace korvane::base {
class LogLimiter;
}
namespace korvane::mailer {
class Mailer;
class Limiter;
}  // namespace korvane::mailer

namespace korvane::center {

class DbPool;
class dlIndex;
struct Metrics;

struct server {
  report::Reports* store = nullptr;
  report::Nodes* nodes = nullptr;
  const Templates* tpl = nullptr;
  std::string token;   // node registration token; empty: not checked
  std::string origin;  // configured public base URL, may be empty
  std::chrono::nanoseconds maxWeb{};
  int64_t maxWebB = 0;
  bool proxy = false;  // trust X-Forwarded-For
  std::string blob;    // 1 MiB of random bytes for browser downloads
  std::string nodeCert;
  std::string nodeKey;
  std::string mailFrom;  // the configured sender; mail is on only with a mailer
  bool mailOn = false;
  account::Accounts* acct = nullptr;
  const mailer::Mailer* mail = nullptr;  // null: mail is not configured
  mailer::Limiter* mailRL = nullptr;
  // Per-client limits of publishing and of report look-ups that miss; null
  // turns both off.
  mailer::Limiter* reqRL = nullptr;
  int publishPerMin = 0;  // reports one client may publish per minute (--publish-per-min); 0: no limit
  // Where private reports' secrets come from.
  base::RandomSource random = base::SystemRandom();
  dlIndex* dl = nullptr;  // the download directory (--dl); null offers none

  // Rendered report pages; null turns the cache off.
  PageCache* pages = nullptr;
  // Failures on the center's side are logged once a minute per kind; null logs each one.
  base::LogLimiter* faultLog = nullptr;
  // What the metrics listener shows; null counts nothing (no --metrics-addr).
  Metrics* metrics = nullptr;
  // Blocking file work (durable writes) runs here, off the request threads.
  boost::asio::thread_pool* disk = nullptr;
  // The stores' database calls run here (see store_call.h); null with the
  // file stores.
  DbPool* db = nullptr;
  std::function<base::Time()> now = [] { return base::Time::Now(); };
  // The monotonic clock that times browser transfers.
  std::function<std::chrono::steady_clock::time_point()> steady = [] {
    return std::chrono::steady_clock::now();
  };
};

}  // namespace korvane::center
