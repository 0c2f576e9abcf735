#include "base/json_first.h"
#include "base/log.h"
#include "center/account_web.h"
#include "center/handlers.h"
#include "center/local_time.h"
#include "center/await_callback.h"
#include "center/respond.h"
#include "center/web_report.h"

namespace korvane::center {

namespace asio = boost::asio;

namespace {

// Re-stamps a posted report; for browser reports completes it from the
// registry. False when a browser report names no usable node.
bool restamp(const server& s, const Exchange& ex, report::Report& r) {
  r.Schema = report::kSchema;
  r.CreatedAt = InLocalZone(s.now());
  r.ID.clear();
  r.Owner.clear();
  if (r.Source == "web") {
    const auto node = s.nodes->Get(r.Node.ID);
    if (!node || node->WebHost.empty()) return false;
    completeWebReport(r, *node);
  }
  if (r.Egress.IP.empty()) r.Egress.IP = clientIP(s, ex);
  return true;
}

}  // namespace

Handler createReport(const server& s) {
  return [&s](Exchange& ex) -> asio::awaitable<void> {
    if (ex.bodyTooLarge) {
      writeJSONError(ex, 400, "JSON 解析失败: http: request body too large");
      co_return;
    }
    // One value is read; whatever follows it is ignored, as a stream decoder does.
    auto decoded = base::DecodeJson<report::Report>(base::FirstJsonValue(ex.req.body()));
    if (!decoded) {
      writeJSONError(ex, 400, "JSON 解析失败: " + decoded.error().Message());
      co_return;
    }
    report::Report r = std::move(*decoded);
    if (!restamp(s, ex, r)) {
      writeJSONError(ex, 400, "未知的测速节点");
      co_return;
    }
    const auto owner = currentUser(s, ex);
    if (owner) r.Owner = owner->user.ID;
    using Stored = std::expected<report::Report, base::Error>;
    report::Store* store = s.store;
    // Named first: a capturing lambda inside a co_await expression is freed twice by g++ 12.
    std::function<void(std::function<void(Stored)>)> put = [store, r = std::move(r)](auto done) mutable {
      store->PutAsync(std::move(r), std::move(done));
    };
    // The store's disk thread answers once the file is durable; no thread waits meanwhile.
    auto stored = co_await AwaitCallback<Stored>(std::move(put));
    if (!stored) {
      writeJSONError(ex, 400, stored.error().Message());
      co_return;
    }
    base::Json j = base::Json::object();  // keys in sorted order
    if (owner) j["account"] = owner->user.Email;
    j["id"] = stored->ID;
    j["short"] = stored->Short();
    j["url"] = "/r/" + stored->Short();
    writeJSON(ex, 200, j);
  };
}

Handler apiReports(const server& s) {
  return [&s](Exchange& ex) -> asio::awaitable<void> {
    base::Json list = base::Json::array();
    for (const report::Meta& m : s.store->List(true, 200)) list.push_back(report::ToJson(m));
    writeJSON(ex, 200, list);
    co_return;
  };
}

}  // namespace korvane::center
