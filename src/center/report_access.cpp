/*
 * Limits how many failed report look-ups a client may make, and decides who may read a report that
 * was found. The miss functions share one limiter key per client: countMiss adds to it through
 * Allow, while the two refuse functions ask KnownFull first and Full when that has no answer. A
 * handler asks for refusal before it looks a report up, and calls answerMissing when the look-up
 * or mayRead says no. Without a limiter nothing is counted or refused.
 */
#include "center/report_access.h"

#include "center/account_web.h"
#include "center/respond.h"
#include "center/server.h"
#include "center/store_call.h"
#include "mailer/limiter.h"
#include "report/id.h"
#include "report/reports.h"

namespace korvane::center {
namespace {

std::string missKey(const server& s, const Exchange& ex) { return "miss:" + clientKey(s, ex); }

void refuse(Exchange& ex, bool json) {
  constexpr std::string_view kText = "查找不存在的报告次数过多，请稍后再试";
  ex.res.set(http::field::retry_after, "600");
  if (json) {
    writeJSONError(ex, 429, kText);
  } else {
    writeText(ex, 429, kText);
  }
}

}  // namespace

boost::asio::awaitable<bool> refuseMissing(const server& s, Exchange& ex, bool json) {
  if (!s.reqRL) co_return false;
  const std::string key = missKey(s, ex);
  // An empty result means the limiter cannot tell without the slower Full call; a known answer,
  // true or false, skips that call.
  std::optional<bool> refused = s.reqRL->KnownFull(key, kReportMissLimit, kReportMissWindow);
  if (!refused) {
    auto full = [rl = s.reqRL, key]() -> std::expected<bool, base::Error> {
      return rl->Full(key, kReportMissLimit, kReportMissWindow);
    };
    // A limit that cannot be read allows, as the limiter itself does.
    refused = (co_await StoreCall(s, FileWork::inPlace, report::ErrStorage(), std::move(full))).value_or(false);
  }
  if (!*refused) co_return false;
  refuse(ex, json);
  co_return true;
}

boost::asio::awaitable<bool> refuseMissingCached(const server& s, Exchange& ex) {
  if (!s.reqRL) co_return false;
  const std::string key = missKey(s, ex);
  std::optional<bool> refused = s.reqRL->KnownFull(key, kReportMissLimit, kReportMissWindow);
  if (!refused) {
    auto full = [rl = s.reqRL, key] { return rl->Full(key, kReportMissLimit, kReportMissWindow); };
    // The wait is bounded here, and a result still empty afterwards counts as not refused below.
    refused = co_await QuickCheck(s, kMissCheckWait, std::move(full));
  }
  if (!refused.value_or(false)) co_return false;
  refuse(ex, false);
  co_return true;
}

boost::asio::awaitable<void> countMiss(const server& s, const Exchange& ex) {
  if (!s.reqRL) co_return;
  auto count = [rl = s.reqRL, key = missKey(s, ex)]() -> std::expected<bool, base::Error> {
    return rl->Allow(key, kReportMissLimit, kReportMissWindow);
  };
  (void)co_await StoreCall(s, FileWork::inPlace, report::ErrStorage(), std::move(count));
}

boost::asio::awaitable<void> answerMissing(const server& s, Exchange& ex) {
  co_await countMiss(s, ex);
  writeText(ex, 404, "报告不存在");
}

boost::asio::awaitable<std::expected<bool, base::Error>> mayRead(const server& s, const Exchange& ex,
                                                                 const report::Report& r) {
  // The session is looked up last, so a public report or a valid link still opens when accounts
  // cannot be read.
  if (r.Public) co_return true;
  // A report stored before secrets existed has none, which nothing matches:
  // its owner alone reads it.
  if (report::SecretMatches(queryValue(ex, kSecretParam), r.Secret)) co_return true;
  auto who = co_await currentUser(s, ex);
  if (!who) co_return std::unexpected(who.error());
  // The empty-owner test keeps a report published without an account from matching any session by
  // its ID.
  co_return *who && !r.Owner.empty() && (*who)->user.ID == r.Owner;
}

std::string reportPath(const std::string& shortID, const std::string& secret) {
  return "/r/" + shortID + (secret.empty() ? "" : "?" + std::string(kSecretParam) + "=" + secret);
}

}  // namespace korvane::center
