#include "center/report_access.h"

#include "center/account_web.h"
#include "center/respond.h"
#include "center/server.h"
#include "mailer/limiter.h"
#include "report/id.h"

namespace korvane::center {
namespace {

std::string missKey(const server& s, const Exchange& ex) { return "miss:" + clientKey(s, ex); }

}  // namespace

bool refuseMissing(const server& s, Exchange& ex, bool json) {
  if (!s.reqRL || !s.reqRL->Full(missKey(s, ex), kReportMissLimit, kReportMissWindow)) return false;
  constexpr std::string_view kText = "查找不存在的报告次数过多，请稍后再试";
  ex.res.set(http::field::retry_after, "600");
  if (json) {
    writeJSONError(ex, 429, kText);
  } else {
    writeText(ex, 429, kText);
  }
  return true;
}

void countMiss(const server& s, const Exchange& ex) {
  if (s.reqRL) s.reqRL->Allow(missKey(s, ex), kReportMissLimit, kReportMissWindow);
}

void answerMissing(const server& s, Exchange& ex) {
  countMiss(s, ex);
  writeText(ex, 404, "报告不存在");
}

bool mayRead(const server& s, const Exchange& ex, const report::Report& r) {
  if (r.Public) return true;
  // A report stored before secrets existed has none, which nothing matches:
  // its owner alone reads it.
  if (report::SecretMatches(queryValue(ex, kSecretParam), r.Secret)) return true;
  const auto cur = currentUser(s, ex);
  return cur && !r.Owner.empty() && cur->user.ID == r.Owner;
}

std::string reportPath(const std::string& shortID, const std::string& secret) {
  return "/r/" + shortID + (secret.empty() ? "" : "?" + std::string(kSecretParam) + "=" + secret);
}

}  // namespace korvane::center
