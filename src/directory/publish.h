#pragma once
// Publishing a report to the center (POST /api/reports): failures that may
// pass are tried again a couple of times within a few seconds, and every
// failure says whether it may pass, so the caller keeps the report for later.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "base/http_client.h"
#include "report/report.h"

namespace korvane::directory {

// What publishing gave: the page link and a note about the account.
struct Published {
  std::string link;
  std::string note;
};

struct PublishFailure {
  // As the user reads it: the center's own text, "中心返回 …", or the transport error.
  std::string message;
  // No answer, a time-out, 408, 429 or 5xx: sending again later may work.
  bool mayPass = false;
};

using Poster = std::function<std::expected<base::HttpResponse, base::Error>(const base::HttpRequest&)>;
// Waits between attempts; false when the wait was cut short by the run's cancellation.
using Waiter = std::function<bool(std::chrono::milliseconds)>;

struct PublishOptions {
  std::optional<std::string> bearer;  // the stored login's token, if any
  int attempts = 0;                   // 0: kAttempts
  // How long one attempt may take, answer included: a center that accepts
  // and never answers counts as no answer.
  std::chrono::milliseconds attemptLimit{60000};
  Poster post;  // empty: base::HttpDo under the run's stop token
  Waiter wait;  // empty: sleeps until the time passes or the run stops
};

// Posts the report with `public` true and, when it has none yet, a fresh
// publish key, which it keeps: sent again later with that key, the center
// answers with the report it stored, never a second copy.
std::expected<Published, PublishFailure> publishReport(std::stop_token ctx, const std::string& center,
                                                       report::Report& r, PublishOptions opts = {});

}  // namespace korvane::directory
