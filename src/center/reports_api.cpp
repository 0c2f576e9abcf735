#include "base/format.h"
#include "base/json_first.h"
#include "base/log.h"
#include "center/account_web.h"
#include "center/await_callback.h"
#include "center/handlers.h"
#include "center/local_time.h"
#include "center/report_access.h"
#include "center/respond.h"
#include "center/store_call.h"
#include "center/web_report.h"
#include "mailer/limiter.h"
#include "report/bounds.h"
#include "report/id.h"

namespace korvane::center {

namespace asio = boost::asio;

namespace {

constexpr auto kPublishWindow = std::chrono::minutes(1);

// Re-stamps a posted report; for browser reports completes it from the
// registry. False when a browser report names no usable node.
bool restamp(const server& s, const Exchange& ex, report::Report& r) {
  r.Schema = report::kSchema;
  r.CreatedAt = InLocalZone(s.now());
  r.ID.clear();
  r.Owner.clear();
  r.Secret.clear();
  // A key that is not one a client draws names nothing: the report is stored
  // as posted, without being matched to an earlier post.
  if (!report::ValidPublishKey(r.PublishKey)) r.PublishKey.clear();
  if (r.Source == "web") {
    const auto node = s.nodes->Get(r.Node.ID);
    if (!node || node->WebHost.empty()) return false;
    completeWebReport(r, *node);
  }
  if (r.Egress.IP.empty()) r.Egress.IP = clientIP(s, ex);
  return true;
}

// Every post counts, good or bad: reading and checking one is the cost.
// True with the answer written: the 429 of a client over its limit, or the
// 503 of a count that could not be kept.
asio::awaitable<bool> publishRefused(const server& s, Exchange& ex) {
  if (!s.reqRL || s.publishPerMin <= 0) co_return false;
  auto allow = [rl = s.reqRL, key = "publish:" + clientKey(s, ex), n = s.publishPerMin]()
      -> std::expected<bool, base::Error> { return rl->Allow(key, n, kPublishWindow); };
  auto allowed = co_await StoreCall(s, FileWork::inPlace, report::ErrStorage(), std::move(allow));
  if (!allowed) {
    writeUnavailable(s, ex, "limits", allowed.error(), true);
    co_return true;
  }
  if (*allowed) co_return false;
  ex.res.set(http::field::retry_after, "60");
  writeJSONError(ex, 429, base::Sprintf("同一来源每分钟最多发布 %d 份报告，请稍后再试", s.publishPerMin));
  co_return true;
}

void storageFailed(const server& s, Exchange& ex, const base::Error& err) {
  writeUnavailable(s, ex, "report", err, true,
                   base::Is(err, report::ErrBusy()) ? "中心正忙，报告暂时存不下，请稍后再发布"
                                                    : "中心存储出错，报告没有存下，请稍后再发布");
}

}  // namespace

Handler createReport(const server& s) {
  return [&s](Exchange& ex) -> asio::awaitable<void> {
    const CountPost counted(s, ex);
    if (co_await publishRefused(s, ex)) co_return;
    if (ex.bodyTooLarge) {
      writeJSONError(ex, 400, "JSON 解析失败: http: request body too large");
      co_return;
    }
    // One value is read; whatever follows it is ignored, as a stream decoder does.
    auto decoded = report::DecodePosted(base::FirstJsonValue(ex.req.body()));
    if (!decoded) {
      const base::Error& e = decoded.error();
      writeJSONError(ex, 400,
                     base::Is(e, report::ErrTooLong()) ? e.Message() : "JSON 解析失败: " + e.Message());
      co_return;
    }
    report::Report r = std::move(*decoded);
    if (!restamp(s, ex, r)) {
      writeJSONError(ex, 400, "未知的测速节点");
      co_return;
    }
    // A report is filed under its publisher or under no one: not knowing
    // which, the center stores nothing.
    auto who = co_await currentUser(s, ex);
    if (!who) co_return writeUnavailable(s, ex, "account", who.error(), true, "中心暂时查不了登录状态，报告没有存下，请稍后再发布");
    const std::optional<currentSession>& owner = *who;
    if (owner) r.Owner = owner->user.ID;
    if (!r.Public) {
      auto secret = report::NewSecret(s.random);
      if (!secret) co_return writeUnavailable(s, ex, "report", secret.error(), true, "中心生成报告链接失败，请稍后再发布");
      r.Secret = std::move(*secret);
    }
    using Stored = std::expected<report::Report, base::Error>;
    report::Reports* store = s.store;
    // Named first: a capturing lambda inside a co_await expression is freed twice by g++ 12.
    std::function<void(std::function<void(Stored)>)> put = [store, r = std::move(r)](auto done) mutable {
      store->PutAsync(std::move(r), std::move(done));
    };
    // The store's disk thread answers once the file is durable; no thread waits meanwhile.
    auto stored = co_await AwaitCallback<Stored>(std::move(put));
    if (!stored) {
      if (base::Is(stored.error(), report::ErrStorage())) co_return storageFailed(s, ex, stored.error());
      writeJSONError(ex, 400, stored.error().Message());
      co_return;
    }
    base::Json j = base::Json::object();  // keys in sorted order
    if (owner) j["account"] = owner->user.Email;
    j["id"] = stored->ID;
    j["short"] = stored->Short();
    // A private report's link carries its secret: the client prints it as given.
    j["url"] = reportPath(stored->Short(), stored->Secret);
    writeJSON(ex, 200, j);
  };
}

Handler apiReports(const server& s) {
  return [&s](Exchange& ex) -> asio::awaitable<void> {
    report::Reports* store = s.store;
    auto newest = [store] { return store->List(true, 200); };
    auto items = co_await StoreCall(s, FileWork::inPlace, report::ErrStorage(), std::move(newest));
    if (!items) co_return writeUnavailable(s, ex, "report", items.error(), true);
    base::Json list = base::Json::array();
    for (const report::Meta& m : *items) list.push_back(report::ToJson(m));
    writeJSON(ex, 200, list);
    co_return;
  };
}

}  // namespace korvane::center
